// The string states of the reader: runs of plain text, escapes, surrogate pairs and UTF-8
// repair.
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/hex.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/utf8.hpp"

namespace platform::json {
namespace {

// Marks, by its high bit, each byte of `word` that cannot stand in plain text: 0x80 and above,
// below 0x20, the quote and the backslash. The sums run on seven-bit bytes and stay below 0x100,
// so no carry crosses into the next byte and every mark is exact.
std::uint64_t specialBytes(std::uint64_t word) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHigh = 0x80 * kOnes;
    const std::uint64_t low = word & ~kHigh;
    // The high bit of each sum is clear just where the byte is the quote, the backslash or a
    // control character.
    const std::uint64_t notQuote = (low ^ ('"' * kOnes)) + 0x7F * kOnes;
    const std::uint64_t notBackslash = (low ^ ('\\' * kOnes)) + 0x7F * kOnes;
    const std::uint64_t notControl = low + 0x60 * kOnes;
    return (word | ~(notQuote & notBackslash & notControl)) & kHigh;
}

// The place in memory of the first marked byte of `marks`, which has one.
std::size_t firstMarked(std::uint64_t marks) noexcept {
    const int zeros = std::endian::native == std::endian::little ? std::countr_zero(marks)
                                                                 : std::countl_zero(marks);
    return static_cast<std::size_t>(zeros) / 8;
}

std::uint64_t load(const char* at) noexcept {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

bool isPlain(unsigned char c) noexcept {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// The length of the run at the start of `bytes` that a string takes as it stands: printable
// ASCII other than the quote and the backslash, tested eight bytes at a time.
std::size_t plainTextRun(std::string_view bytes) noexcept {
    if (bytes.size() < 8) {
        std::size_t n = 0;
        while (n < bytes.size() && isPlain(static_cast<unsigned char>(bytes[n]))) {
            ++n;
        }
        return n;
    }
    std::size_t n = 0;
    for (; n + 8 <= bytes.size(); n += 8) {
        if (const std::uint64_t marks = specialBytes(load(bytes.data() + n)); marks != 0) {
            return n + firstMarked(marks);
        }
    }
    // A short tail is tested with the last eight bytes; those tested already carry no mark.
    if (n == bytes.size()) {
        return n;
    }
    const std::size_t last = bytes.size() - 8;
    const std::uint64_t marks = specialBytes(load(bytes.data() + last));
    return marks != 0 ? last + firstMarked(marks) : bytes.size();
}

// The character that a one-letter escape stands for, or 0 when the letter is no escape.
char escaped(unsigned char c) noexcept {
    switch (c) {
        case '"':
        case '\\':
        case '/':
            return static_cast<char>(c);
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return 0;
    }
}

}  // namespace

// Begins a string at its opening quote and takes what of it follows in `rest`; returns the
// bytes taken.
std::size_t Reader::beginString(std::string_view rest) {
    text_.clear();
    rawHave_ = 0;
    surrogate_ = 0;
    state_ = State::String;
    return plainText(rest);
}

// Takes the run of plain text at the start of `bytes`, and returns its length. A string that
// is all plain text and ends within `bytes` goes to the handler straight from them, closing
// quote included, without a copy.
std::size_t Reader::plainText(std::string_view bytes) {
    if (rawHave_ != 0 || surrogate_ != 0) {
        return 0;
    }
    const std::size_t run = plainTextRun(bytes);
    if (text_.empty() && run < bytes.size() && bytes[run] == '"') {
        endString(bytes.substr(0, run));
        return run + 1;
    }
    text_.append(bytes.data(), run);
    return run;
}

void Reader::string(unsigned char c) {
    if (c == '"') {
        flushRaw();
        flushSurrogate();
        endString(text_);
    } else if (c == '\\') {
        flushRaw();
        state_ = State::StringEscape;
    } else if (c < 0x20) {
        fail(c, "in string literal");
    } else {
        flushSurrogate();
        rawByte(c);
    }
}

// Copies one byte of unescaped text, holding a multi-byte character until it is whole. A
// byte that cannot continue the held bytes turns each of them into U+FFFD, one per byte.
void Reader::rawByte(unsigned char c) {
    if (rawHave_ > 0) {
        const bool fits = rawHave_ == 1 ? utf8::SecondByteFits(raw_[0], c) : (c & 0xC0) == 0x80;
        if (fits) {
            raw_[rawHave_++] = c;
            if (rawHave_ == rawNeed_) {
                text_.append(reinterpret_cast<const char*>(raw_), rawHave_);
                rawHave_ = 0;
            }
            return;
        }
        flushRaw();
    }
    const std::size_t size = utf8::SequenceLength(c);
    if (size == 1) {
        text_.push_back(static_cast<char>(c));
    } else if (size == 0) {
        utf8::Append(text_, utf8::kReplacement);
    } else {
        raw_[0] = c;
        rawHave_ = 1;
        rawNeed_ = size;
    }
}

void Reader::flushRaw() {
    for (; rawHave_ > 0; --rawHave_) {
        utf8::Append(text_, utf8::kReplacement);
    }
}

void Reader::flushSurrogate() {
    if (surrogate_ != 0) {
        utf8::Append(text_, utf8::kReplacement);
        surrogate_ = 0;
    }
}

void Reader::escape(unsigned char c) {
    if (c == 'u') {
        hex_ = 0;
        hexDigits_ = 0;
        state_ = State::StringHex;
        return;
    }
    const char ch = escaped(c);
    if (ch == 0) {
        fail(c, "in string escape code");
        return;
    }
    flushSurrogate();
    text_.push_back(ch);
    state_ = State::String;
}

void Reader::hexDigit(unsigned char c) {
    const int v = HexDigitValue(static_cast<char>(c));
    if (v < 0) {
        fail(c, "in \\u hexadecimal character escape");
        return;
    }
    hex_ = hex_ * 16 + static_cast<char32_t>(v);
    if (++hexDigits_ == 4) {
        codeUnit(hex_);
        state_ = State::String;
    }
}

// A high surrogate pairs only with a low one written as the very next escape; any other
// surrogate stands alone and becomes U+FFFD.
void Reader::codeUnit(char32_t unit) {
    if (surrogate_ != 0) {
        const char32_t high = surrogate_;
        surrogate_ = 0;
        if (high >= 0xD800 && high <= 0xDBFF && unit >= 0xDC00 && unit <= 0xDFFF) {
            utf8::Append(text_, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
            return;
        }
        utf8::Append(text_, utf8::kReplacement);
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        surrogate_ = unit;
    } else {
        utf8::Append(text_, unit);
    }
}

}  // namespace platform::json
