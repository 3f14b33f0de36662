#include "platform/http/wire/field_rules.hpp"

#include <algorithm>

#include <boost/url/parse.hpp>

#include "platform/http/wire/chars.hpp"

namespace platform::http {
namespace {

bool isUnreserved(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// The forms nearly every client sends, a name or an IPv4 address with or without a port, are
// valid without the whole grammar: unreserved bytes make a reg-name, and digits after one
// colon a port. Anything else goes to the full parse.
bool isPlainHost(std::string_view value) noexcept {
    std::size_t i = 0;
    while (i < value.size() && isUnreserved(value[i])) {
        ++i;
    }
    if (i < value.size() && value[i] == ':') {
        ++i;
        while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
            ++i;
        }
    }
    return i == value.size();
}

}  // namespace

TransferCoding JudgeTransferEncoding(const RequestFields& fields) {
    bool present = false;
    unsigned chunked = 0;
    unsigned others = 0;
    bool chunkedLast = false;
    for (const RequestField f : fields) {
        if (!EqualFold(f.name, "Transfer-Encoding")) {
            continue;
        }
        present = true;
        for (std::string_view list = f.value;;) {
            const std::size_t comma = list.find(',');
            const std::string_view item = chars::TrimBlanks(list.substr(0, comma));
            if (!item.empty()) {
                if (!std::all_of(item.begin(), item.end(), chars::IsToken)) {
                    return TransferCoding::Malformed;
                }
                chunkedLast = EqualFold(item, "chunked");
                ++(chunkedLast ? chunked : others);
            }
            if (comma == std::string_view::npos) {
                break;
            }
            list.remove_prefix(comma + 1);
        }
    }
    if (!present) {
        return TransferCoding::None;
    }
    if (chunked != 1 || !chunkedLast) {
        return TransferCoding::Malformed;
    }
    // Every other coding came before the one "chunked": none of them can be undone here.
    return others > 0 ? TransferCoding::NotImplemented : TransferCoding::Chunked;
}

bool IsValidHost(std::string_view value) {
    if (isPlainHost(value)) {
        return true;
    }
    // An authority may carry user information ("user@host"); a Host field may not.
    const auto authority = boost::urls::parse_authority(value);
    return authority && !authority->has_userinfo();
}

}  // namespace platform::http
