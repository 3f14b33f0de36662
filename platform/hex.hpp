#pragma once

#include <charconv>
#include <string_view>

// Hexadecimal digits, shared by the percent decoder, the chunked-body decoder, the JSON reader
// and the escapes of the JSON and log writers. Header-only: those live in different libraries.
namespace platform {

// Lower case, as JSON escapes and log escapes are written.
inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";

// The value of one hexadecimal digit of either case, or -1 for any other byte.
inline int HexDigitValue(char c) noexcept {
    unsigned value = 0;
    const bool digit = std::from_chars(&c, &c + 1, value, 16).ec == std::errc{};
    return digit ? static_cast<int>(value) : -1;
}

}  // namespace platform
