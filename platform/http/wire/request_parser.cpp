#include "platform/http/wire/request_parser.hpp"

#include <boost/beast/http/rfc7230.hpp>

#include "platform/http/wire/field_rules.hpp"

namespace platform::http {

// The header limit keeps every length far below 4 GiB, so 32-bit offsets suffice.
std::uint32_t RequestParser::offsetOf(string_view text) const noexcept {
    // Holds only for text that lies inside the arena, so the arena must not change while Beast
    // parses it.
    return static_cast<std::uint32_t>(text.data() - head_.arena.data());
}

void RequestParser::on_request_impl(boost::beast::http::verb,
                                    string_view methodText,
                                    string_view target,
                                    int version,
                                    error_code&) {
    head_.methodAt = offsetOf(methodText);
    head_.methodLen = static_cast<std::uint32_t>(methodText.size());
    head_.targetAt = offsetOf(target);
    head_.targetLen = static_cast<std::uint32_t>(target.size());
    // Beast gives the version as one number: 11 splits into major 1 and minor 1.
    head_.versionMajor = static_cast<unsigned>(version / 10);
    head_.versionMinor = static_cast<unsigned>(version % 10);
}

// Only the fields the server itself acts on are looked at, once, as they pass.
void RequestParser::on_field_impl(boost::beast::http::field name,
                                  string_view,
                                  string_view value,
                                  error_code&) {
    namespace bhttp = boost::beast::http;
    switch (name) {
        case bhttp::field::host:
            ++head_.hostCount;
            // One bad value settles it; a later valid Host does not restore it.
            head_.hostValid = head_.hostValid && IsValidHost(value);
            break;
        case bhttp::field::transfer_encoding:
            // Only presence is noted, since the codings are judged over all such fields joined,
            // once the head is parsed.
            head_.transferEncoding = true;
            break;
        case bhttp::field::connection:
            // RFC 9112 9.3: "close" ends the connection whatever else any Connection field
            // lists, so each token of each field counts.
            for (const auto token : bhttp::token_list(value)) {
                head_.connectionClose = head_.connectionClose || EqualFold(token, "close");
                head_.connectionKeepAlive =
                    head_.connectionKeepAlive || EqualFold(token, "keep-alive");
            }
            break;
        case bhttp::field::expect:
            // A second Expect field changes nothing, whatever its value.
            if (!head_.expectSeen) {
                head_.expectSeen = true;
                head_.expectContinue = EqualFold(value, "100-continue");
            }
            break;
        default:
            break;
    }
}

}  // namespace platform::http
