/*
 * Converts between UTF-8 bytes and code points, one character at a time and without state.
 * Decoding first passes the header's lead-byte and second-byte tests, so the bit work runs only on
 * a start that fits; a failure takes one byte, which lets a caller step over it and try again at
 * the next.
 */
#include "platform/json/utf8.hpp"

namespace platform::json::utf8 {

Decoded DecodeFirst(std::string_view text) noexcept {
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t size = SequenceLength(lead);
    const Decoded invalid{lead, 1, false};
    // A character cut off by the end of the text fails here, before text[1] is read.
    if (size == 0 || size > text.size()) {
        return invalid;
    }
    if (size == 1) {
        return {lead, 1, true};
    }
    if (!SecondByteFits(lead, static_cast<unsigned char>(text[1]))) {
        return invalid;
    }
    static constexpr unsigned char kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
    // E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    char32_t code = lead & kLeadMask[size];
    for (std::size_t i = 1; i < size; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) {
            return invalid;
        }
        code = (code << 6) | (b & 0x3Fu);
    }
    return {code, size, true};
}

void Append(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

}  // namespace platform::json::utf8
