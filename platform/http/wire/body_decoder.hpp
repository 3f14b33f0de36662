#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::http {

// Takes a request body off the wire, framed by its length or by chunked coding (RFC 9112
// 6.3 and 7.1), and hands out its bytes as views of the input. Chunk lines, chunk ends and
// trailers need CRLF: a bare LF there is refused at once, never waited on. Trailer fields are
// checked and dropped: nothing here reads them, and keeping them would need storage beyond
// the head's. The decoder holds no bytes of its own, so any split of the input gives the same
// result.
class BodyDecoder {
  public:
    enum class Status { NeedMore, Complete, Malformed, LineTooLong };
    struct Step {
        std::size_t taken = 0;   // bytes of the input used up
        std::string_view piece;  // body bytes among them, if any
        Status status = Status::NeedMore;
    };

    // A body of `length` bytes; zero means none.
    void startLength(std::uint64_t length) noexcept;
    void startChunked() noexcept;

    // Takes bytes until it has a piece of body, the body ends, or the input runs out.
    Step feed(std::string_view bytes) noexcept;

    bool done() const noexcept { return state_ == State::Done; }
    bool failed() const noexcept { return state_ == State::Bad || state_ == State::TooLong; }
    // The body bytes still to come, when the length is known.
    std::optional<std::uint64_t> lengthRemaining() const noexcept;

  private:
    enum class State : std::uint8_t {
        Length,
        SizeFirst,
        Size,
        ExtBeforeSemi,  // white space after the size or an extension
        ExtBeforeName,
        ExtName,
        ExtAfterName,
        ExtBeforeValue,
        ExtToken,
        ExtQuoted,
        ExtQuotedPair,
        ExtAfterQuoted,
        SizeLf,
        Data,
        DataCr,
        DataLf,
        TrailerStart,
        TrailerName,
        TrailerValue,
        TrailerLf,
        FinalLf,
        Done,
        Bad,
        TooLong,
    };

    State control(char c) noexcept;

    State state_ = State::Done;
    std::uint64_t remaining_ = 0;  // of the body (by length) or of the current chunk
    std::size_t lineBytes_ = 0;    // of the current chunk line or trailer section
};

}  // namespace platform::http
