/*
 * Wraps text in a quote character in one pass, writing that character twice wherever the text
 * contains it.
 */
#include "platform/pg/quote.hpp"

namespace platform::pg {

std::string Quoted(std::string_view text, char quote) {
    std::string out(1, quote);
    for (const char c : text) {
        out += c;
        if (c == quote) {
            out += quote;
        }
    }
    out += quote;
    return out;
}

}  // namespace platform::pg
