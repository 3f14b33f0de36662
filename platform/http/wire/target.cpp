/*
 * Splits an HTTP request target into path and query without copying, and percent-decodes text into
 * a caller's string. The form is chosen by a fixed series of tests, so a target starting with "/"
 * counts as origin-form whatever the method. Splitting works on the encoded bytes, so a "%3F"
 * stays part of the path and only a literal "?" starts the query.
 */
#include "platform/http/wire/target.hpp"

#include <algorithm>

#include "platform/hex.hpp"

namespace platform::http {
namespace {

// The cast keeps bytes from 0x80 up out of the first test where char is signed; the bound 0x21
// takes in the space.
bool isControl(char c) noexcept {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x21 || u == 0x7f;
}

bool isAlpha(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSchemeChar(char c) noexcept {
    return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

TargetParts splitQuery(std::string_view pathAndQuery) {
    const auto q = pathAndQuery.find('?');
    if (q == std::string_view::npos) {
        return {pathAndQuery, {}};
    }
    return {pathAndQuery.substr(0, q), pathAndQuery.substr(q + 1)};
}

// "scheme://authority" followed by the path and query; the path starts at the first "/" or
// "?" after the authority.
std::optional<TargetParts> splitAbsolute(std::string_view target) {
    const auto sep = target.find("://");
    if (sep == std::string_view::npos || sep == 0 || !isAlpha(target[0]) ||
        !std::all_of(
            target.begin(), target.begin() + static_cast<std::ptrdiff_t>(sep), isSchemeChar)) {
        return std::nullopt;
    }
    const std::string_view rest = target.substr(sep + 3);
    const auto pathAt = rest.find_first_of("/?");
    if (pathAt == std::string_view::npos) {
        return TargetParts{};
    }
    return splitQuery(rest.substr(pathAt));
}

}  // namespace

std::optional<TargetParts> SplitTarget(std::string_view method, std::string_view target) {
    if (target.empty() || std::any_of(target.begin(), target.end(), isControl)) {
        return std::nullopt;
    }
    if (target.front() == '/') {
        return splitQuery(target);
    }
    if (target == "*") {
        return TargetParts{target, {}};
    }
    // Must come before splitAbsolute, which refuses "host:443" for want of "://".
    if (method == "CONNECT" && target.find('/') == std::string_view::npos) {
        return TargetParts{};
    }
    return splitAbsolute(target);
}

bool AppendPercentDecoded(std::string& out, std::string_view encoded) {
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            // Copy the run up to the next escape at once: most paths have none.
            const std::size_t next = std::min(encoded.find('%', i), encoded.size());
            out.append(encoded.substr(i, next - i));
            // The loop's ++i then lands on the escape, or on the end when none is left.
            i = next - 1;
            continue;
        }
        if (i + 2 >= encoded.size()) {
            return false;
        }
        const int hi = HexDigitValue(encoded[i + 1]);
        const int lo = HexDigitValue(encoded[i + 2]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        // "%2F" gives 2 * 16 + 15 = 47, a "/"; i moves to the last digit and ++i steps past it.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

}  // namespace platform::http
