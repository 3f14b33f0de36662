#pragma once

#include <array>
#include <string_view>

// Byte classes of HTTP's grammar (RFC 9110 5.5 and 5.6), shared by the head scanner, the body
// decoder and the field checks so that they cannot drift apart.
namespace platform::http::chars {

inline constexpr std::array<bool, 256> kToken = [] {
    std::array<bool, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = true;
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = true;
    for (const char c : std::string_view("!#$%&'*+-.^_`|~")) {
        t[static_cast<unsigned char>(c)] = true;
    }
    return t;
}();

// tchar: the bytes of methods, field names and tokens.
constexpr bool IsToken(char c) noexcept {
    return kToken[static_cast<unsigned char>(c)];
}

// A byte of a field value: visible ASCII, obs-text, space and HTAB; no other control byte.
constexpr bool IsFieldValue(char c) noexcept {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
}

constexpr bool IsBlank(char c) noexcept {
    return c == ' ' || c == '\t';
}

// `s` without the spaces and tabs around it (RFC 9110 5.6.3 OWS).
constexpr std::string_view TrimBlanks(std::string_view s) noexcept {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace platform::http::chars
