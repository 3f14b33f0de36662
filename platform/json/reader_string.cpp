// The string states of the reader: escapes, surrogate pairs and UTF-8 repair.
#include "platform/hex.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/utf8.hpp"

namespace platform::json {
namespace {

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

void Reader::beginString() {
    text_.clear();
    rawHave_ = 0;
    surrogate_ = 0;
    state_ = State::String;
}

void Reader::string(unsigned char c) {
    if (c == '"') {
        flushRaw();
        flushSurrogate();
        endString();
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

void Reader::endString() {
    if (depth_ > 0 && top() == Frame::ObjectKey) {
        if (deliver_) {
            take(handler_.key(text_));
        }
        state_ = State::EndValue;
        return;
    }
    if (deliver_) {
        take(handler_.string(text_));
    }
    afterValue();
}

}  // namespace platform::json
