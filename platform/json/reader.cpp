/*
 * Checks JSON syntax byte by byte and hands each part to the handler as soon as it is known.
 * feed() keeps the byte limit and passes windows of input to readWithin(), which acts on state_,
 * what may come next, while the stack of frames tells what a finished value means to its
 * container. All progress lives in members, so a piece may end in the middle of any token. A
 * handler error waits in pending_ until the value ends, whereas a syntax error ends the reading at
 * once and therefore wins over it.
 */
#include "platform/json/reader.hpp"

#include <cstdint>

#include "platform/json/quote.hpp"
#include "platform/json/utf8.hpp"

namespace platform::json {
namespace {

// Every token begins above the space, so one comparison settles most bytes.
bool isSpace(unsigned char c) noexcept {
    // The first comparison also lets other control bytes through, so the four exact tests are
    // still needed.
    return c <= ' ' && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
}

bool isDigit(unsigned char c) noexcept {
    return c >= '0' && c <= '9';
}

std::size_t whiteSpaceRun(std::string_view bytes) noexcept {
    std::size_t n = 0;
    while (n < bytes.size() && isSpace(static_cast<unsigned char>(bytes[n]))) {
        ++n;
    }
    return n;
}

}  // namespace

Reader::Reader(Handler& handler, std::size_t maxBytes) : handler_(handler), maxBytes_(maxBytes) {}

// Each round either finishes an offending character, judges the byte at the limit, or reads a
// window. The returned count leaves out a byte that merely showed a top-level number to be over,
// so the caller finds it at the start of the rest.
Reader::Fed Reader::feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && status_ == Status::NeedMore) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // Tested before the limit: a syntax error found within maxBytes_ may read the rest of its
        // character past it, and is reported as a syntax error rather than as TooLarge.
        if (state_ == State::OffendingCharacter) {
            if (!offending(c)) {
                break;
            }
        } else if (used_ >= maxBytes_) {
            // Only a number at the top may still end here: the byte after it is not its own.
            if (!numberCanEnd() || number(c)) {
                status_ = Status::TooLarge;
            }
            break;
        } else {
            // used_ is below maxBytes_ here, so the subtraction cannot wrap, and the window keeps
            // readWithin() from having to know the limit.
            const std::size_t read = readWithin(bytes.substr(i, maxBytes_ - used_));
            i += read;
            used_ += read;
            continue;
        }
        ++i;
        ++used_;
    }
    return {status_, i};
}

// Reads from the start of `window`, which lies wholly within maxBytes_, until it is used up,
// the value is over (read or failed), or a syntax error waits for the rest of its character.
// Returns the bytes read.
std::size_t Reader::readWithin(std::string_view window) {
    std::size_t i = 0;
    // In the switch, `break` leads to the ++i below and so consumes `c`; `continue` is for
    // branches that have already added what they read.
    while (i < window.size()) {
        const auto c = static_cast<unsigned char>(window[i]);
        // Most of a body is text inside strings, and a pretty-printed one adds runs of white
        // space between tokens; neither needs a state per byte.
        switch (state_) {
            // Entered only right after "[", so "[]" is accepted while "[1,]" fails: a comma leads
            // to BeginValue, where "]" begins no value.
            case State::BeginValueOrEmpty:
                if (c == ']') {
                    close();
                    break;
                }
                [[fallthrough]];
            case State::BeginValue:
                if (isSpace(c)) {
                    i += whiteSpaceRun(window.substr(i));
                    continue;
                }
                if (c == '"') {
                    i += 1 + beginString(window.substr(i + 1));
                    continue;
                }
                beginValue(c);
                break;
            // The same split for objects: "}" may follow "{" directly, but not a comma.
            case State::BeginKeyOrEmpty:
                if (c == '}') {
                    close();
                    break;
                }
                [[fallthrough]];
            case State::BeginKey:
                if (isSpace(c)) {
                    i += whiteSpaceRun(window.substr(i));
                    continue;
                }
                if (c == '"') {
                    i += 1 + beginString(window.substr(i + 1));
                    continue;
                }
                fail(c, "looking for beginning of object key string");
                break;
            case State::EndValue:
                if (isSpace(c)) {
                    i += whiteSpaceRun(window.substr(i));
                    continue;
                }
                endValue(c);
                break;
            case State::String:
                if (const std::size_t run = plainText(window.substr(i)); run > 0) {
                    i += run;
                    continue;
                }
                string(c);
                break;
            case State::StringEscape:
                escape(c);
                break;
            case State::StringHex:
                hexDigit(c);
                break;
            case State::Literal:
                literal(c);
                break;
            case State::OffendingCharacter:
            case State::Over:
                return i;
            // The remaining states are those of a number. On false, `c` is not counted, because it
            // lies after a top-level value.
            default:
                if (!number(c)) {
                    return i;
                }
                break;
        }
        ++i;
    }
    return i;
}

// Has no effect once the value is over, so it may be called whatever the last feed() returned.
Reader::Status Reader::finish() {
    if (status_ != Status::NeedMore) {
        return status_;
    }
    if (state_ == State::OffendingCharacter) {
        // The input ended inside a multi-byte character, so only its first byte can be shown.
        failWith(QuoteInvalidByte(raw_[0]));
    } else if (numberCanEnd()) {
        finishValue();
    } else {
        // Empty or all-white input is "EOF"; "[" or "-" has begun a value and gives "unexpected
        // EOF".
        const bool blank = depth_ == 0 && state_ == State::BeginValue;
        error_ = error::Error(blank ? "EOF" : "unexpected EOF");
        status_ = Status::Failed;
        state_ = State::Over;
    }
    return status_;
}

// Holds only outside containers, where no closing byte is due, and only in states where the text
// so far is a whole number: "1" and "1.5e3" qualify, "-", "1." and "1e+" do not.
bool Reader::numberCanEnd() const noexcept {
    return depth_ == 0 && (state_ == State::Zero || state_ == State::Integer ||
                           state_ == State::Fraction || state_ == State::ExponentDigits);
}

// Returns false when `c` does not belong to the number, which then has ended before it.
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
        // No digit is accepted after a leading zero. At the top "01" thus reads as the value 0
        // with the 1 left over, while "[01]" fails in endValue() with "after array element".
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
        // Reached from Exponent only when `c` is no sign, so at most one sign is taken and at
        // least one digit is required.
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
    // Inside a container the byte that ends the number also has work to do: in "[12]" the "]"
    // first delivers 12, then closes the array.
    endValue(c);
    return true;
}

// Begins the value, other than a string, whose first byte is `c`.
void Reader::beginValue(unsigned char c) {
    switch (c) {
        case '{':
            open(c, Frame::ObjectKey);
            return;
        case '[':
            open(c, Frame::ArrayValue);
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
        // assign() drops the previous token's text; number() appends to it from here on.
        text_.assign(1, static_cast<char>(c));
        state_ = c == '-' ? State::Minus : c == '0' ? State::Zero : State::Integer;
        return;
    }
    fail(c, "looking for beginning of value");
}

// Judges the first byte other than white space after a key or value. Needs an open container,
// since top() reads the innermost frame; at depth 0 afterValue() ends the reading instead.
void Reader::endValue(unsigned char c) {
    if (isSpace(c)) {
        return;
    }
    // A reference, so the frame changes in place: in {"a":1,"b":2} it goes from ObjectKey to
    // ObjectValue at ":" and back at ",". endString() relies on this to tell a key from a text
    // value.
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

// The test precedes the push, so kMaxDepth containers may be open at once and the next one fails
// on its opening bracket.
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

// Also ends empty containers. The frame's kind is read before pop() discards it, and afterValue()
// runs after pop() because the closed container is itself a value of the one around it.
void Reader::close() {
    const bool array = top() == Frame::ArrayValue;
    pop();
    if (deliver_) {
        take(array ? handler_.arrayEnd() : handler_.objectEnd());
    }
    afterValue();
}

void Reader::push(Frame frame) {
    // With 32 inline places, depths 0 to 31 fill shallow_ and the 33rd container becomes the first
    // entry of deep_.
    if (depth_ < kInlineDepth) {
        shallow_[depth_] = frame;
    } else {
        deep_.push_back(frame);
    }
    ++depth_;
}

void Reader::pop() noexcept {
    // Tested before depth_ drops, to mirror push(): at depth 33 the innermost frame is in deep_,
    // at 32 it is inline.
    if (depth_ > kInlineDepth) {
        deep_.pop_back();
    }
    --depth_;
}

// At the top the value is over, and the verdict now depends on whether the handler had objected on
// the way; inside a container a comma or closing bracket is due.
void Reader::afterValue() {
    if (depth_ == 0) {
        state_ = State::Over;
        status_ = pending_ ? Status::Failed : Status::Complete;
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

// Delivers the string that has just ended, a key or a value, and moves past it.
void Reader::endString(std::string_view text) {
    if (depth_ > 0 && top() == Frame::ObjectKey) {
        if (deliver_) {
            take(handler_.key(text));
        }
        // A key is not a value yet: the frame stays ObjectKey, so endValue() will accept only a
        // colon.
        state_ = State::EndValue;
        return;
    }
    if (deliver_) {
        take(handler_.string(text));
    }
    afterValue();
}

// Keeps the pointer without copying, so `word` must outlive the reading of the literal, as string
// literals do. Matching starts at index 1 because the caller has already seen the first letter.
void Reader::beginLiteral(const char* word) {
    word_ = word;
    wordAt_ = 1;
    state_ = State::Literal;
}

void Reader::literal(unsigned char c) {
    const char due = word_[wordAt_];
    if (c != static_cast<unsigned char>(due)) {
        // "trux" fails on the "x" with "in literal true (expecting 'e')".
        fail(c, std::string("in literal ") + word_ + " (expecting '" + due + "')");
        return;
    }
    // The terminating zero marks a full match, so a literal ends with its last letter and, unlike
    // a number, needs no byte after it.
    if (word_[++wordAt_] != '\0') {
        return;
    }
    if (deliver_) {
        // The first letter is enough to tell the three words apart.
        take(word_[0] == 'n' ? handler_.null() : handler_.boolean(word_[0] == 't'));
    }
    afterValue();
}

// Callers test deliver_ before raising an event, so the first error stops the events and cannot be
// overwritten by a later one; parsing itself goes on.
void Reader::take(error::Error err) {
    if (err) {
        pending_ = std::move(err);
        deliver_ = false;
    }
}

// A syntax error. When the offending byte begins a multi-byte character, the error shows
// the whole character, so its remaining bytes are read first (they may come in the next
// piece).
void Reader::fail(unsigned char c, std::string_view context) {
    // A copy, because the view may refer to a temporary, as in literal(), and the message may not
    // be built until a later feed().
    context_.assign(context);
    const std::size_t size = utf8::SequenceLength(c);
    if (size == 1) {
        failWith(QuoteCharacter(c));
    } else if (size == 0) {
        // The byte can begin no character, for instance a lone 0x80, so it is shown as '\x80'.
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
    // The range of the second byte depends on the first (after 0xE0 only 0xA0 to 0xBF is valid
    // UTF-8); later bytes need only the continuation pattern 10xxxxxx.
    const bool fits = rawHave_ == 1 ? utf8::SecondByteFits(raw_[0], c) : (c & 0xC0) == 0x80;
    if (!fits) {
        failWith(QuoteInvalidByte(raw_[0]));
        return false;
    }
    raw_[rawHave_++] = c;
    // For E2 82 AC, rawNeed_ is 3 and rawHave_ goes from 1 to 3, at which point the whole
    // character is decoded and shown.
    if (rawHave_ == rawNeed_) {
        const utf8::Decoded d =
            utf8::DecodeFirst(std::string_view(reinterpret_cast<const char*>(raw_), rawHave_));
        failWith(QuoteCharacter(d.code));
    }
    return true;
}

// Sets error_ directly and leaves pending_ alone, which is why a syntax error hides an earlier
// handler error. context_ must be set before the call.
void Reader::failWith(std::string quoted) {
    error_ = error::Error("invalid character " + quoted + " " + context_);
    status_ = Status::Failed;
    state_ = State::Over;
}

}  // namespace platform::json
