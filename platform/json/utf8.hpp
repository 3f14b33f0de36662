#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::json::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// The length of the sequence that `lead` begins: 1 to 4, or 0 for a byte that begins no
// character (a continuation byte, the overlong leads C0 and C1, and F5 to FF).
constexpr std::size_t SequenceLength(unsigned char lead) noexcept {
    if (lead < 0x80) {
        return 1;
    }
    if (lead < 0xC2) {
        return 0;
    }
    if (lead < 0xE0) {
        return 2;
    }
    if (lead < 0xF0) {
        return 3;
    }
    return lead < 0xF5 ? 4 : 0;
}

// Whether `b` may follow `lead` as the second byte. The narrower ranges after E0, ED, F0
// and F4 shut out overlong forms, surrogates and code points above U+10FFFF.
constexpr bool SecondByteFits(unsigned char lead, unsigned char b) noexcept {
    switch (lead) {
        case 0xE0:
            return b >= 0xA0 && b <= 0xBF;
        case 0xED:
            return b >= 0x80 && b <= 0x9F;
        case 0xF0:
            return b >= 0x90 && b <= 0xBF;
        case 0xF4:
            return b >= 0x80 && b <= 0x8F;
        default:
            return b >= 0x80 && b <= 0xBF;
    }
}

// One decoded character: its code point and the bytes it took. `valid` is false for a byte
// that begins no valid character; then `size` is 1 and `code` is that byte.
struct Decoded {
    char32_t code;
    std::size_t size;
    bool valid;
};

// Decodes the character at the start of the non-empty `text`.
Decoded DecodeFirst(std::string_view text) noexcept;

// Appends the UTF-8 form of `code` (at most U+10FFFF, no surrogate).
void Append(std::string& out, char32_t code);

}  // namespace platform::json::utf8
