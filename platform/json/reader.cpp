#include "platform/json/reader.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/json/quote.hpp"
#include "platform/json/utf8.hpp"

namespace platform::json {
namespace {

bool isSpace(unsigned char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isDigit(unsigned char c) noexcept {
    return c >= '0' && c <= '9';
}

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

}  // namespace

Reader::Reader(Handler& handler, std::size_t maxBytes) : handler_(handler), maxBytes_(maxBytes) {}

Reader::Fed Reader::feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && status_ == Status::More) {
        // Most of a body is text inside strings; a run of it needs no byte-by-byte states.
        if (state_ == State::String && rawHave_ == 0 && surrogate_ == 0 && used_ < maxBytes_) {
            const std::size_t room = std::min(bytes.size() - i, maxBytes_ - used_);
            const std::size_t run = plainTextRun(bytes.substr(i, room));
            if (run > 0) {
                text_.append(bytes.data() + i, run);
                i += run;
                used_ += run;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (state_ == State::OffendingCharacter) {
            if (!offending(c)) {
                break;
            }
        } else {
            // Only a number at the top may still end here: the byte after it is not its own.
            if (used_ >= maxBytes_ && !numberCanEnd()) {
                status_ = Status::TooLarge;
                break;
            }
            if (!step(c)) {
                break;
            }
            if (used_ >= maxBytes_) {
                status_ = Status::TooLarge;
                break;
            }
        }
        ++i;
        ++used_;
    }
    return {status_, i};
}

Reader::Status Reader::finish() {
    if (status_ != Status::More) {
        return status_;
    }
    if (state_ == State::OffendingCharacter) {
        failWith(QuoteInvalidByte(raw_[0]));
    } else if (numberCanEnd()) {
        finishValue();
    } else {
        const bool blank = depth_ == 0 && state_ == State::BeginValue;
        error_ = error::Error(blank ? "EOF" : "unexpected EOF");
        status_ = Status::Failed;
        state_ = State::Over;
    }
    return status_;
}

bool Reader::numberCanEnd() const noexcept {
    return depth_ == 0 && (state_ == State::Zero || state_ == State::Integer ||
                           state_ == State::Fraction || state_ == State::ExponentDigits);
}

// Returns false when `c` does not belong to the value, which then has ended before it.
bool Reader::step(unsigned char c) {
    switch (state_) {
        case State::BeginValueOrEmpty:
            if (c == ']') {
                close();
                return true;
            }
            [[fallthrough]];
        case State::BeginValue:
            if (!isSpace(c)) {
                beginValue(c);
            }
            return true;
        case State::BeginKeyOrEmpty:
            if (c == '}') {
                close();
                return true;
            }
            [[fallthrough]];
        case State::BeginKey:
            if (c == '"') {
                beginString();
            } else if (!isSpace(c)) {
                fail(c, "looking for beginning of object key string");
            }
            return true;
        case State::EndValue:
            endValue(c);
            return true;
        case State::String:
            string(c);
            return true;
        case State::StringEscape:
            escape(c);
            return true;
        case State::StringHex:
            hexDigit(c);
            return true;
        case State::Literal:
            literal(c);
            return true;
        default:
            return number(c);
    }
}

bool Reader::number(unsigned char c) {
    const auto advance = [&](State next) {
        text_.push_back(static_cast<char>(c));
        state_ = next;
        return true;
    };
    switch (state_) {
        case State::Minus:
            if (c == '0') {
                return advance(State::Zero);
            }
            if (isDigit(c)) {
                return advance(State::Integer);
            }
            fail(c, "in numeric literal");
            return true;
        case State::Integer:
            if (isDigit(c)) {
                return advance(State::Integer);
            }
            [[fallthrough]];
        case State::Zero:
            if (c == '.') {
                return advance(State::Dot);
            }
            if (c == 'e' || c == 'E') {
                return advance(State::Exponent);
            }
            break;
        case State::Dot:
            if (isDigit(c)) {
                return advance(State::Fraction);
            }
            fail(c, "after decimal point in numeric literal");
            return true;
        case State::Fraction:
            if (isDigit(c)) {
                return advance(State::Fraction);
            }
            if (c == 'e' || c == 'E') {
                return advance(State::Exponent);
            }
            break;
        case State::Exponent:
            if (c == '+' || c == '-') {
                return advance(State::ExponentSign);
            }
            [[fallthrough]];
        case State::ExponentSign:
            if (isDigit(c)) {
                return advance(State::ExponentDigits);
            }
            fail(c, "in exponent of numeric literal");
            return true;
        case State::ExponentDigits:
            if (isDigit(c)) {
                return advance(State::ExponentDigits);
            }
            break;
        default:
            return false;
    }
    // `c` ends the number. At the top that ends the value, and `c` is none of its business.
    const bool outermost = depth_ == 0;
    finishValue();
    if (outermost) {
        return false;
    }
    endValue(c);
    return true;
}

void Reader::beginValue(unsigned char c) {
    switch (c) {
        case '{':
            open(c, Frame::ObjectKey);
            return;
        case '[':
            open(c, Frame::ArrayValue);
            return;
        case '"':
            beginString();
            return;
        case 't':
            beginLiteral("true");
            return;
        case 'f':
            beginLiteral("false");
            return;
        case 'n':
            beginLiteral("null");
            return;
        default:
            break;
    }
    if (c == '-' || isDigit(c)) {
        text_.assign(1, static_cast<char>(c));
        state_ = c == '-' ? State::Minus : c == '0' ? State::Zero : State::Integer;
        return;
    }
    fail(c, "looking for beginning of value");
}

void Reader::endValue(unsigned char c) {
    if (isSpace(c)) {
        return;
    }
    Frame& frame = top();
    switch (frame) {
        case Frame::ObjectKey:
            if (c == ':') {
                frame = Frame::ObjectValue;
                state_ = State::BeginValue;
            } else {
                fail(c, "after object key");
            }
            return;
        case Frame::ObjectValue:
            if (c == ',') {
                frame = Frame::ObjectKey;
                state_ = State::BeginKey;
            } else if (c == '}') {
                close();
            } else {
                fail(c, "after object key:value pair");
            }
            return;
        case Frame::ArrayValue:
            if (c == ',') {
                state_ = State::BeginValue;
            } else if (c == ']') {
                close();
            } else {
                fail(c, "after array element");
            }
            return;
    }
}

void Reader::open(unsigned char c, Frame frame) {
    if (depth_ == kMaxDepth) {
        fail(c, "exceeded max depth");
        return;
    }
    push(frame);
    if (frame == Frame::ArrayValue) {
        state_ = State::BeginValueOrEmpty;
        if (deliver_) {
            take(handler_.arrayBegin());
        }
    } else {
        state_ = State::BeginKeyOrEmpty;
        if (deliver_) {
            take(handler_.objectBegin());
        }
    }
}

void Reader::close() {
    const bool array = top() == Frame::ArrayValue;
    pop();
    if (deliver_) {
        take(array ? handler_.arrayEnd() : handler_.objectEnd());
    }
    afterValue();
}

void Reader::push(Frame frame) {
    if (depth_ < kInlineDepth) {
        shallow_[depth_] = frame;
    } else {
        deep_.push_back(frame);
    }
    ++depth_;
}

void Reader::pop() noexcept {
    if (depth_ > kInlineDepth) {
        deep_.pop_back();
    }
    --depth_;
}

void Reader::afterValue() {
    if (depth_ == 0) {
        state_ = State::Over;
        status_ = pending_ ? Status::Failed : Status::Done;
        error_ = pending_;
    } else {
        state_ = State::EndValue;
    }
}

// Delivers the number in text_ and moves past it.
void Reader::finishValue() {
    if (deliver_) {
        take(handler_.number(text_));
    }
    afterValue();
}

void Reader::beginLiteral(const char* word) {
    word_ = word;
    wordAt_ = 1;
    state_ = State::Literal;
}

void Reader::literal(unsigned char c) {
    const char due = word_[wordAt_];
    if (c != static_cast<unsigned char>(due)) {
        fail(c, std::string("in literal ") + word_ + " (expecting '" + due + "')");
        return;
    }
    if (word_[++wordAt_] != '\0') {
        return;
    }
    if (deliver_) {
        take(word_[0] == 'n' ? handler_.null() : handler_.boolean(word_[0] == 't'));
    }
    afterValue();
}

void Reader::take(error::Error err) {
    if (err) {
        pending_ = std::move(err);
        deliver_ = false;
    }
}

// A syntax error. When the offending byte begins a multi-byte character, the error shows
// the whole character, so its remaining bytes are read first (they may come in the next
// piece).
void Reader::fail(unsigned char c, std::string context) {
    context_ = std::move(context);
    const std::size_t size = utf8::SequenceLength(c);
    if (size == 1) {
        failWith(QuoteCharacter(c));
    } else if (size == 0) {
        failWith(QuoteInvalidByte(c));
    } else {
        raw_[0] = c;
        rawHave_ = 1;
        rawNeed_ = size;
        state_ = State::OffendingCharacter;
    }
}

// Takes the next byte of the offending character; false when `c` cannot continue it.
bool Reader::offending(unsigned char c) {
    const bool fits = rawHave_ == 1 ? utf8::SecondByteFits(raw_[0], c) : (c & 0xC0) == 0x80;
    if (!fits) {
        failWith(QuoteInvalidByte(raw_[0]));
        return false;
    }
    raw_[rawHave_++] = c;
    if (rawHave_ == rawNeed_) {
        const utf8::Decoded d =
            utf8::DecodeFirst(std::string_view(reinterpret_cast<const char*>(raw_), rawHave_));
        failWith(QuoteCharacter(d.code));
    }
    return true;
}

void Reader::failWith(std::string quoted) {
    error_ = error::Error("invalid character " + quoted + " " + context_);
    status_ = Status::Failed;
    state_ = State::Over;
}

}  // namespace platform::json
