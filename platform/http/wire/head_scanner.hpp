#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::http {

// Checks a request head byte by byte as it arrives, in front of Beast's parser, and finds
// where it ends. Beast looks at a head again only once a blank line or eight bytes of version
// have come after a first "need more", so a head that can never become valid (a start line
// without a version, a bare LF) would wait for the header limit or the read timeout. Here the
// verdict falls on the byte that decides it, however the bytes are split. The grammar is the
// one Beast then applies (its token and field-value characters, obsolete line folding), so a
// head that passes here is parsed by Beast in one piece; empty lines before the request line
// are skipped, as RFC 9112 2.2 allows.
class HeadScanner {
  public:
    enum class Verdict { NeedMore, Complete, Malformed, BadVersion };

    void reset() noexcept { *this = HeadScanner{}; }

    // Scans `buffered`, all the bytes received since the request's first byte (the same bytes
    // again, plus new ones, on each call), from where the last call stopped.
    Verdict scan(std::string_view buffered) noexcept;

    // Once complete: the empty lines before the request line, then the head itself.
    std::size_t skippedBytes() const noexcept { return start_; }
    std::size_t headBytes() const noexcept { return pos_ - start_; }
    // The offset of the version's minor digit in the buffer, and the digit.
    std::size_t minorDigitAt() const noexcept { return minorAt_; }
    // True when a field line continues the one before it (obsolete line folding).
    bool folded() const noexcept { return folded_; }

  private:
    enum class State : std::uint8_t {
        LineStart,  // before the request line: an empty line or the method
        LeadingLf,  // CR of an empty line seen
        Method,
        Target,
        Version,      // the eight bytes "HTTP/d.d"
        StartLineCr,  // after the version: CR
        StartLineLf,
        FieldStart,        // start of a line after the start line
        FieldStartNoFold,  // start of the first field line: no fold possible
        Name,
        Value,
        ValueLf,
        EndLf,
        Done,
        Bad,
        WrongVersion,
    };

    Verdict step(char c) noexcept;

    State state_ = State::LineStart;
    std::size_t pos_ = 0;    // bytes scanned
    std::size_t start_ = 0;  // where the request line begins
    std::size_t minorAt_ = 0;
    std::size_t run_ = 0;  // bytes of the current token
    bool badMajor_ = false;
    bool folded_ = false;
};

}  // namespace platform::http
