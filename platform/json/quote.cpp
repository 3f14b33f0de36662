/*
 * Renders whole texts, single characters and stray bytes in a quoted, readable form. Decoded
 * characters go through appendQuotedCode and bytes that decode to nothing through
 * appendByteEscape, so invalid UTF-8 never makes a call fail: the bad byte is escaped and decoding
 * resumes after it.
 */
#include "platform/json/quote.hpp"

#include <cstdint>

#include <unicode/uchar.h>

#include "platform/hex.hpp"
#include "platform/json/utf8.hpp"

namespace platform::json {
namespace {

// Writes exactly `digits` digits, highest first, keeping leading zeros: 0xe9 with 4 digits shifts
// by 12, 8, 4 and 0 and gives "00e9".
void appendHex(std::string& out, char32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out.push_back(kLowerHexDigits[(value >> shift) & 0xF]);
    }
}

void appendByteEscape(std::string& out, unsigned char byte) {
    out += "\\x";
    appendHex(out, byte, 2);
}

// The escape letters of the C-like control characters, indexed by code (7 to 13).
constexpr char kControlLetters[] = "abtnvfr";

// The order of the tests matters: the quote and the backslash are printable, so they are caught
// before IsPrint, and the controls with a letter before the general \x case.
void appendQuotedCode(std::string& out, char32_t code, char quote) {
    if (code == static_cast<char32_t>(quote) || code == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(code));
    } else if (IsPrint(code)) {
        utf8::Append(out, code);
    } else if (code >= 7 && code <= 13) {
        out.push_back('\\');
        // Code 10 picks index 3, the "n".
        out.push_back(kControlLetters[code - 7]);
    } else if (code < 0x20 || code == 0x7F) {
        appendByteEscape(out, static_cast<unsigned char>(code));
    } else if (code < 0x10000) {
        out += "\\u";
        appendHex(out, code, 4);
    } else {
        out += "\\U";
        appendHex(out, code, 8);
    }
}

}  // namespace

bool IsPrint(char32_t code) noexcept {
    constexpr std::uint32_t kShown =
        U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
    return code == 0x20 || (U_GET_GC_MASK(static_cast<UChar32>(code)) & kShown) != 0;
}

std::string Quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    while (!text.empty()) {
        const utf8::Decoded d = utf8::DecodeFirst(text);
        if (d.valid) {
            appendQuotedCode(out, d.code, '"');
        } else {
            // For an invalid sequence d.code carries the raw byte, not a character.
            appendByteEscape(out, static_cast<unsigned char>(d.code));
        }
        text.remove_prefix(d.size);
    }
    out.push_back('"');
    return out;
}

// Both quote characters are settled first, so the '"' handed to appendQuotedCode below matches
// nothing and only selects its other rules.
std::string QuoteCharacter(char32_t code) {
    if (code == '\'') {
        return "'\\''";
    }
    if (code == '"') {
        return "'\"'";
    }
    std::string out = "'";
    appendQuotedCode(out, code, '"');
    out.push_back('\'');
    return out;
}

std::string QuoteInvalidByte(unsigned char byte) {
    std::string out = "'";
    appendByteEscape(out, byte);
    out.push_back('\'');
    return out;
}

}  // namespace platform::json
