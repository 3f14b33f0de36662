/*
 * Runs a state machine over a request head and keeps its place between calls. scan() resumes at
 * pos_, skips runs of ordinary bytes by table and hands the byte that ends a run, or any byte in a
 * state without runs, to step(), which moves state_. step() reads pos_ to record where the request
 * line and the minor digit lie, so scan() stores it before each call. Done, Bad and WrongVersion
 * are final: later calls repeat their verdict until reset().
 */
#include "platform/http/wire/head_scanner.hpp"

#include <array>

#include "platform/http/wire/chars.hpp"

namespace platform::http {
namespace {

// A target byte as Beast takes it: visible ASCII or any byte with the high bit set.
constexpr bool isTargetChar(char c) noexcept {
    const auto u = static_cast<unsigned char>(c);
    return (u > 0x20 && u < 0x7f) || u >= 0x80;
}

using ByteTable = std::array<bool, 256>;

// Built from the same predicates step() uses, so a run taken by table and a byte judged singly
// follow one rule.
template <bool (*Is)(char) noexcept>
constexpr ByteTable tableOf() {
    ByteTable t{};
    for (int c = 0; c < 256; ++c) {
        // From 128 up the cast may give a negative char; the predicates cast back to unsigned
        // char, so entry 200 still describes byte 200.
        t[static_cast<std::size_t>(c)] = Is(static_cast<char>(c));
    }
    return t;
}

constexpr ByteTable kTargetBytes = tableOf<isTargetChar>();
constexpr ByteTable kValueBytes = tableOf<chars::IsFieldValue>();

// The end of the run of `bytes` that starts at `pos`.
std::size_t skip(std::string_view buffered, std::size_t pos, const ByteTable& bytes) noexcept {
    const char* const data = buffered.data();
    const std::size_t end = buffered.size();
    // Returns `pos` unchanged when the byte there is outside the table, and the buffer's size when
    // the run reaches its end.
    while (pos < end && bytes[static_cast<unsigned char>(data[pos])]) {
        ++pos;
    }
    return pos;
}

bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

constexpr std::string_view kVersionPrefix = "HTTP/";

}  // namespace

HeadScanner::Verdict HeadScanner::scan(std::string_view buffered) noexcept {
    switch (state_) {
        case State::Done:
            return Verdict::Complete;
        case State::Bad:
            return Verdict::Malformed;
        case State::WrongVersion:
            return Verdict::BadVersion;
        default:
            break;
    }
    // Most of a head is runs of name, value and target bytes: they are taken without the
    // state machine, which only sees the byte that ends each run.
    const std::size_t end = buffered.size();
    std::size_t pos = pos_;
    while (pos < end) {
        switch (state_) {
            case State::Value:
                pos = skip(buffered, pos, kValueBytes);
                break;
            case State::Target: {
                const std::size_t from = pos;
                pos = skip(buffered, pos, kTargetBytes);
                // Added to, not set, because a target may arrive in parts: "/a" and then "bc" give
                // 2 and then 4.
                run_ += pos - from;
                break;
            }
            case State::Method:
            case State::Name:
                pos = skip(buffered, pos, chars::kToken);
                break;
            default:
                break;
        }
        // The input ended inside a run, so no byte is left to judge; the state stays and the next
        // call continues the run.
        if (pos == end) {
            break;
        }
        pos_ = pos;  // where step() finds the byte it judges
        const Verdict v = step(buffered[pos]);
        ++pos;
        if (v != Verdict::NeedMore) {
            // Counts the deciding byte too, so headBytes() includes the last LF: "GET /
            // HTTP/1.1\r\n\r\n" ends with pos_ at 18, and bytes after it are not looked at.
            pos_ = pos;
            return v;
        }
    }
    pos_ = pos;
    return Verdict::NeedMore;
}

HeadScanner::Verdict HeadScanner::step(char c) noexcept {
    switch (state_) {
        case State::LineStart:
            if (c == '\r') {
                state_ = State::LeadingLf;
            } else if (chars::IsToken(c)) {
                // After one empty line this is 2, the offset of the method's first byte.
                start_ = pos_;
                state_ = State::Method;
            } else {
                state_ = State::Bad;
            }
            break;
        case State::LeadingLf:
            state_ = c == '\n' ? State::LineStart : State::Bad;
            break;
        case State::Method:
            if (c == ' ') {
                run_ = 0;
                state_ = State::Target;
            } else if (!chars::IsToken(c)) {
                state_ = State::Bad;
            }
            break;
        case State::Target:
            // A space with no target byte before it falls through to isTargetChar(), which refuses
            // it, so two spaces after the method are malformed.
            if (c == ' ' && run_ > 0) {
                run_ = 0;
                state_ = State::Version;
            } else if (isTargetChar(c)) {
                ++run_;
            } else {
                state_ = State::Bad;
            }
            break;
        case State::Version: {
            bool ok = false;
            // run_ is the index within the eight version bytes: 0 to 4 the prefix, 5 the major
            // digit, 6 the dot, 7 the minor digit.
            if (run_ < kVersionPrefix.size()) {
                ok = c == kVersionPrefix[run_];
            } else if (run_ == 5) {
                ok = isDigit(c);
                // Only noted here: "HTTP/2.0" gets BadVersion once its line ends properly, while
                // "HTTP/2x" is malformed at the "x".
                badMajor_ = c != '1';
            } else if (run_ == 6) {
                ok = c == '.';
            } else {
                ok = isDigit(c);
                minorAt_ = pos_;
            }
            ++run_;
            // run_ has already moved on, so 8 means the minor digit was just accepted.
            state_ = !ok ? State::Bad : run_ == 8 ? State::StartLineCr : State::Version;
            break;
        }
        case State::StartLineCr:
            state_ = c == '\r' ? State::StartLineLf : State::Bad;
            break;
        case State::StartLineLf:
            if (c != '\n') {
                state_ = State::Bad;
            } else if (badMajor_) {
                state_ = State::WrongVersion;
                return Verdict::BadVersion;
            } else {
                state_ = State::FieldStartNoFold;
            }
            break;
        case State::FieldStart:
        case State::FieldStartNoFold:
            if (c == '\r') {
                state_ = State::EndLf;
            } else if (chars::IsToken(c)) {
                // A name needs at least one token byte, so a line that starts with a colon is
                // malformed.
                state_ = State::Name;
            } else if (chars::IsBlank(c) && state_ == State::FieldStart) {
                state_ = State::Value;  // obsolete line folding, undone before Beast parses
                folded_ = true;
            } else {
                state_ = State::Bad;
            }
            break;
        case State::Name:
            if (c == ':') {
                state_ = State::Value;
            } else if (!chars::IsToken(c)) {
                // White space between a name and its colon ends up here as well.
                state_ = State::Bad;
            }
            break;
        case State::Value:
            // Tested first because a CR is not a field-value byte; a bare LF is refused below.
            if (c == '\r') {
                state_ = State::ValueLf;
            } else if (!chars::IsFieldValue(c)) {
                state_ = State::Bad;
            }
            break;
        case State::ValueLf:
            state_ = c == '\n' ? State::FieldStart : State::Bad;
            break;
        case State::EndLf:
            if (c != '\n') {
                state_ = State::Bad;
                break;
            }
            state_ = State::Done;
            return Verdict::Complete;
        case State::Done:
        case State::Bad:
        case State::WrongVersion:
            break;
    }
    // Complete and BadVersion return from their own cases, so only a refusal or a wish for more
    // bytes is left.
    return state_ == State::Bad ? Verdict::Malformed : Verdict::NeedMore;
}

}  // namespace platform::http
