/*
 * Separates body bytes from their framing, for bodies of known length and for chunked ones.
 * startLength() or startChunked() picks the mode, then feed() is called with whatever bytes are at
 * hand. It hands out body data as views into its input and passes the framing bytes one at a time
 * to control(), which returns the next state. All progress lives in state_, remaining_ and
 * lineBytes_, so input may be split at any byte.
 */
#include "platform/http/wire/body_decoder.hpp"

#include <algorithm>
#include <limits>

#include "platform/hex.hpp"
#include "platform/http/wire/chars.hpp"
#include "platform/http/wire/limits.hpp"

namespace platform::http {
namespace {

// RFC 9110 5.6.4 qdtext and the bytes a quoted-pair may escape, without the quote and the
// backslash.
bool isQuotedText(char c) noexcept {
    // Where char is signed, bytes from 0x80 up are negative and would fail the range check without
    // this cast.
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f && u != '"' && u != '\\');
}

}  // namespace

void BodyDecoder::startLength(std::uint64_t length) noexcept {
    remaining_ = length;
    // A zero length is complete at once; otherwise the reader would wait for bytes the client has
    // no reason to send.
    state_ = length == 0 ? State::Done : State::Length;
}

void BodyDecoder::startChunked() noexcept {
    remaining_ = 0;
    lineBytes_ = 0;
    state_ = State::SizeFirst;
}

// A chunked body in progress gives no value, as its total is unknown. A finished one gives 0,
// because its last chunk size was 0.
std::optional<std::uint64_t> BodyDecoder::lengthRemaining() const noexcept {
    if (state_ == State::Length || (state_ == State::Done && remaining_ == 0)) {
        return remaining_;
    }
    return std::nullopt;
}

// Returns at most one piece per call, so callers repeat it with the bytes not yet taken. For
// "5\r\nhello\r\n" the first call takes 8 bytes and returns "hello" with NeedMore; the second
// takes the closing CRLF.
BodyDecoder::Step BodyDecoder::feed(std::string_view bytes) noexcept {
    Step step;
    while (step.taken < bytes.size()) {
        if (state_ == State::Length || state_ == State::Data) {
            // Compared in 64 bits, so a large remaining_ is not truncated first; the result is at
            // most the input's size and fits size_t.
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(remaining_, bytes.size() - step.taken));
            step.piece = bytes.substr(step.taken, n);
            step.taken += n;
            remaining_ -= n;
            if (remaining_ == 0) {
                state_ = state_ == State::Length ? State::Done : State::DataCr;
            }
            break;
        }
        // Bytes after the end are not taken, so they stay in the caller's buffer.
        if (state_ == State::Done || state_ == State::Bad || state_ == State::TooLong) {
            break;
        }
        // Chunk lines and trailers are not body: a client could send them without end. The
        // byte is counted first, so that the LF ending a line starts the next one at zero.
        ++lineBytes_;
        state_ = control(bytes[step.taken]);
        ++step.taken;
        // Bad is kept, so a malformed byte is reported as such even when it also exceeds the
        // limit.
        if (lineBytes_ > kMaxBufferedBytes && state_ != State::Bad) {
            state_ = State::TooLong;
        }
    }
    // The status follows from the state alone, so feeding a finished or failed decoder reports the
    // same outcome again.
    switch (state_) {
        case State::Done:
            step.status = Status::Complete;
            break;
        case State::Bad:
            step.status = Status::Malformed;
            break;
        case State::TooLong:
            step.status = Status::LineTooLong;
            break;
        default:
            step.status = Status::NeedMore;
            break;
    }
    return step;
}

// One byte of the chunked framing outside chunk data:
//   chunk-size [ chunk-ext ] CRLF, with chunk-ext = *( BWS ";" BWS name [ BWS "=" BWS value ] )
//   CRLF after each chunk's data; after the last chunk, trailer fields and a final CRLF.
BodyDecoder::State BodyDecoder::control(char c) noexcept {
    switch (state_) {
        case State::SizeFirst:
        case State::Size: {
            const int digit = HexDigitValue(c);
            if (digit >= 0) {
                // Above this bound the shift would push out the top digit, and an oversized chunk
                // would pass for a small one.
                if (remaining_ > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
                    return State::Bad;
                }
                // Builds the size digit by digit: "1a" gives 1, then 1 * 16 + 10 = 26. It starts
                // from 0 for each chunk, since the data before it counted remaining_ down to 0.
                remaining_ = (remaining_ << 4) | static_cast<std::uint64_t>(digit);
                return State::Size;
            }
            // A size needs at least one digit, so an empty line or a leading ";" is refused.
            if (state_ == State::SizeFirst) {
                return State::Bad;
            }
            if (c == '\r') return State::SizeLf;
            if (c == ';') return State::ExtBeforeName;
            return chars::IsBlank(c) ? State::ExtBeforeSemi : State::Bad;
        }
        // White space after the size must lead to a ";", so "5 \r\n" is malformed while "5 ;a\r\n"
        // is accepted.
        case State::ExtBeforeSemi:
            if (c == ';') return State::ExtBeforeName;
            return chars::IsBlank(c) ? State::ExtBeforeSemi : State::Bad;
        case State::ExtBeforeName:
            if (chars::IsToken(c)) return State::ExtName;
            return chars::IsBlank(c) ? State::ExtBeforeName : State::Bad;
        case State::ExtName:
            if (chars::IsToken(c)) return State::ExtName;
            if (c == '\r') return State::SizeLf;
            [[fallthrough]];
        case State::ExtAfterName:
            // White space after a name comes only before "=" or the next ";".
            if (c == ';') return State::ExtBeforeName;
            if (c == '=') return State::ExtBeforeValue;
            return chars::IsBlank(c) ? State::ExtAfterName : State::Bad;
        case State::ExtBeforeValue:
            if (chars::IsToken(c)) return State::ExtToken;
            if (c == '"') return State::ExtQuoted;
            return chars::IsBlank(c) ? State::ExtBeforeValue : State::Bad;
        case State::ExtToken:
            if (chars::IsToken(c)) return State::ExtToken;
            if (c == '\r') return State::SizeLf;
            if (c == ';') return State::ExtBeforeName;
            return chars::IsBlank(c) ? State::ExtBeforeSemi : State::Bad;
        case State::ExtQuoted:
            if (c == '"') return State::ExtAfterQuoted;
            if (c == '\\') return State::ExtQuotedPair;
            return isQuotedText(c) ? State::ExtQuoted : State::Bad;
        case State::ExtAfterQuoted:
            if (c == '\r') return State::SizeLf;
            if (c == ';') return State::ExtBeforeName;
            return chars::IsBlank(c) ? State::ExtBeforeSemi : State::Bad;
        case State::ExtQuotedPair:
            // The escaped byte is taken as it is, so a quote after a backslash does not end the
            // string.
            return chars::IsFieldValue(c) ? State::ExtQuoted : State::Bad;
        case State::SizeLf:
            if (c != '\n') {
                return State::Bad;
            }
            lineBytes_ = 0;
            // Size 0 marks the last chunk and leads to the trailers, so Data is entered with at
            // least one byte to come.
            return remaining_ == 0 ? State::TrailerStart : State::Data;
        case State::DataCr:
            return c == '\r' ? State::DataLf : State::Bad;
        case State::DataLf:
            if (c != '\n') {
                return State::Bad;
            }
            lineBytes_ = 0;
            return State::SizeFirst;
        case State::TrailerStart:
            // A CR at the start of a line means the empty line that ends the body; a trailer field
            // must begin with a name.
            if (c == '\r') return State::FinalLf;
            return chars::IsToken(c) ? State::TrailerName : State::Bad;
        case State::TrailerName:
            if (c == ':') return State::TrailerValue;
            return chars::IsToken(c) ? State::TrailerName : State::Bad;
        case State::TrailerValue:
            if (c == '\r') return State::TrailerLf;
            return chars::IsFieldValue(c) ? State::TrailerValue : State::Bad;
        case State::TrailerLf:
            // lineBytes_ is not reset here, so all trailer lines together share one limit;
            // otherwise short trailers could go on without end.
            return c == '\n' ? State::TrailerStart : State::Bad;
        case State::FinalLf:
            return c == '\n' ? State::Done : State::Bad;
        // feed() handles these states itself before it gets to control().
        case State::Length:
        case State::Data:
        case State::Done:
        case State::Bad:
        case State::TooLong:
            break;
    }
    return State::Bad;
}

}  // namespace platform::http
