/*
 * Escapes bytes one at a time into a growing string.
 */
#include "tests/support/printable.hpp"

#include <cstdio>

namespace test_support {

std::string Printable(std::string_view bytes, std::size_t limit) {
    std::string out;
    for (const char c : bytes) {
        // Tested before each input byte, so an escape may overrun: with limit 4, "abc" plus CR
        // gives five characters.
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        // Without this cast a negative char would print as \xffffffc3.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (u >= 0x20 && u < 0x7f) {
            out += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        }
    }
    return out;
}

}  // namespace test_support
