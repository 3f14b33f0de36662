/*
 * Checks that HeadScanner finds the end of a request head, or its first wrong byte, at exactly the
 * right position. A row holds the bytes before the deciding one and the bytes from it on, so the
 * expected verdict for any prefix follows from its length alone. The test passes ever longer
 * prefixes of the same bytes to one scanner, as a growing buffer would, then resets it and passes
 * everything at once. For complete heads, the positions the scanner reports are checked against
 * the bytes themselves.
 */
#include "platform/http/wire/head_scanner.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace platform::http {
namespace {

using namespace std::literals;
using Verdict = HeadScanner::Verdict;

// Gives the verdict a readable name in failure messages; a value outside the enumerators gives
// "?".
const char* nameOf(Verdict v) {
    switch (v) {
        case Verdict::NeedMore:
            return "NeedMore";
        case Verdict::Complete:
            return "Complete";
        case Verdict::Malformed:
            return "Malformed";
        case Verdict::BadVersion:
            return "BadVersion";
    }
    return "?";
}

// The bytes are `before` + `rest`; the verdict must fall on the first byte of `rest` (for a
// complete head, its final LF; what follows it is the body or the next request). An empty
// `rest` means no byte decides: the head is still incomplete.
struct Case {
    const char* name;
    // Its length is the number of prefixes for which the scanner must still answer NeedMore.
    std::string_view before;
    std::string_view rest;
    Verdict verdict;
    std::size_t skipped = 0;  // for Complete: the empty lines before the request line
    char minor = '1';         // for Complete: the version's minor digit
};

// The split in a row marks the earliest byte at which no valid head remains possible. In
// "two-digit major" that is the second 1 of "HTTP/11.1", where a dot has to be. A version such as
// 2.0 is well formed, so BadVersion waits for the LF that ends its line, and a broken line end
// there is Malformed instead. The NUL row needs the sv suffix: converted from a plain literal,
// `rest` would end at the NUL and be empty.
const Case kCases[] = {
    {"plain GET", "GET /a?b HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n\r", "\n", Verdict::Complete},
    {"no fields", "GET / HTTP/1.1\r\n\r", "\n", Verdict::Complete},
    {"HTTP/1.0", "GET / HTTP/1.0\r\n\r", "\n", Verdict::Complete, 0, '0'},
    {"body after the head",
     "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r",
     "\nBODYGET / HTTP/1.1\r\n\r\n",
     Verdict::Complete},
    {"leading CRLFs skipped",
     "\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r",
     "\n",
     Verdict::Complete,
     4},
    {"bare LF before the request line", "", "\nGET / HTTP/1.1\r\n\r\n", Verdict::Malformed},
    {"bare LF after a leading CRLF", "\r\n", "\nGET / HTTP/1.1\r\n\r\n", Verdict::Malformed},
    {"bare CR before the request line", "\r", "GET / HTTP/1.1\r\n\r\n", Verdict::Malformed},
    {"space before the method", "", " GET / HTTP/1.1\r\n\r\n", Verdict::Malformed},
    {"non-token byte in the method", "GE", "(T / HTTP/1.1\r\n\r\n", Verdict::Malformed},
    {"missing version", "GET / ", "\r\n\r\n", Verdict::Malformed},
    {"missing version and its space", "GET /", "\r\n\r\n", Verdict::Malformed},
    {"missing target", "GET ", " HTTP/1.1\r\n\r\n", Verdict::Malformed},
    {"control byte in the target", "GET /a", "\x01 HTTP/1.1\r\n\r\n", Verdict::Malformed},
    {"DEL in the target", "GET /a", "\x7f HTTP/1.1\r\n\r\n", Verdict::Malformed},
    {"obs-text in the target", "GET /caf\xc3\xa9 HTTP/1.1\r\n\r", "\n", Verdict::Complete},
    {"lower-case version", "GET / ", "http/1.1\r\n\r\n", Verdict::Malformed},
    {"two-digit major", "GET / HTTP/1", "1.1\r\n\r\n", Verdict::Malformed},
    {"text after the version", "GET / HTTP/1.1", "x\r\n\r\n", Verdict::Malformed},
    {"HTTP/2.0", "GET / HTTP/2.0\r", "\nHost: x\r\n\r\n", Verdict::BadVersion},
    {"HTTP/0.9", "GET / HTTP/0.9\r", "\n\r\n", Verdict::BadVersion},
    {"HTTP/2.0 with a broken line end", "GET / HTTP/2.0\r", "x\r\n\r\n", Verdict::Malformed},
    {"HTTP/1.2", "GET / HTTP/1.2\r\nHost: x\r\n\r", "\n", Verdict::Complete, 0, '2'},
    {"bare LF after the request line", "GET / HTTP/1.1", "\nHost: x\r\n\r\n", Verdict::Malformed},
    {"bare LF after a field", "GET / HTTP/1.1\r\nHost: x", "\n\r\n", Verdict::Malformed},
    {"bare LF ending the head", "GET / HTTP/1.1\r\nHost: x\r\n", "\n", Verdict::Malformed},
    {"bare CR after the request line", "GET / HTTP/1.1\r", "Host: x\r\n\r\n", Verdict::Malformed},
    {"bare CR in a value", "GET / HTTP/1.1\r\nHost: x\r", "y\r\n\r\n", Verdict::Malformed},
    {"bare CR ending the head", "GET / HTTP/1.1\r\nHost: x\r\n\r", "\r\n", Verdict::Malformed},
    {"obs-fold continuation",
     "GET / HTTP/1.1\r\nX-A: a\r\n b\r\n\tc\r\nHost: x\r\n\r",
     "\n",
     Verdict::Complete},
    {"fold right after the request line",
     "GET / HTTP/1.1\r\n",
     " X-A: a\r\nHost: x\r\n\r\n",
     Verdict::Malformed},
    {"space before the colon", "GET / HTTP/1.1\r\nHost", " : x\r\n\r\n", Verdict::Malformed},
    {"empty field name", "GET / HTTP/1.1\r\n", ":x\r\n\r\n", Verdict::Malformed},
    {"line without a colon", "GET / HTTP/1.1\r\nHost", "\r\n\r\n", Verdict::Malformed},
    {"NUL in a value", "GET / HTTP/1.1\r\nX-A: a", "\0b\r\n\r\n"sv, Verdict::Malformed},
    {"control byte in a value", "GET / HTTP/1.1\r\nX-A: a", "\x1f\r\n\r\n", Verdict::Malformed},
    {"DEL in a value", "GET / HTTP/1.1\r\nX-A: a", "\x7f\r\n\r\n", Verdict::Malformed},
    {"tab in a value", "GET / HTTP/1.1\r\nX-A: a\tb\r\n\r", "\n", Verdict::Complete},
    {"obs-text in a value",
     "GET / HTTP/1.1\r\nX-A: caf\xc3\xa9 \x80\xff\r\n\r",
     "\n",
     Verdict::Complete},
    {"empty value", "GET / HTTP/1.1\r\nX-A:\r\nX-B: \r\n\r", "\n", Verdict::Complete},
    {"one byte short", "GET / HTTP/1.1\r\nHost: x\r\n\r", "", Verdict::NeedMore},
    {"only leading CRLFs", "\r\n\r\n", "", Verdict::NeedMore},
    {"start line only", "GET / HTTP/1.1\r\n", "", Verdict::NeedMore},
};

void expectCompleteHead(const HeadScanner& s, const Case& c, std::string_view bytes) {
    EXPECT_EQ(s.skippedBytes(), c.skipped);
    // The final LF is the first byte of `rest`, hence the + 1. With two leading CRLFs the row has
    // 30 bytes in `before`, so 4 skipped bytes and a head of 27 make up 31.
    EXPECT_EQ(s.skippedBytes() + s.headBytes(), c.before.size() + 1);
    // Stops here if the position is out of range, since the next line would read past the end.
    ASSERT_LT(s.minorDigitAt(), bytes.size());
    EXPECT_EQ(bytes[s.minorDigitAt()], c.minor);
    // The position counts from the start of the buffer, skipped lines included: after 4 skipped
    // bytes the minor digit of "GET / HTTP/1.1" is at 4 + 13 = 17, and "HTTP/1." starts at 10.
    EXPECT_EQ(bytes.substr(s.minorDigitAt() - 7, 7), "HTTP/1.");
}

// However the head arrives, the verdict comes on the byte that decides it, never later (a
// broken head must not wait for a timeout) and never earlier; it stays once given.
TEST(HeadScanner, VerdictFallsOnTheDecidingByteHoweverTheHeadArrives) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = std::string(c.before) + std::string(c.rest);
        HeadScanner s;
        // Each call passes the whole prefix again, not just the new byte; the scanner is expected
        // to carry on from what it has already seen.
        for (std::size_t n = 1; n <= bytes.size(); ++n) {
            // For n past before.size() the verdict is expected on every longer prefix too, which
            // is how the loop checks that it stays. With an empty `rest` no such n exists and
            // NeedMore holds to the end.
            const Verdict want = n <= c.before.size() ? Verdict::NeedMore : c.verdict;
            const Verdict got = s.scan(std::string_view(bytes).substr(0, n));
            // Only the first wrong prefix is reported, since the later ones would mostly repeat
            // it.
            if (got != want) {
                ADD_FAILURE() << nameOf(got) << " instead of " << nameOf(want) << " after " << n
                              << " bytes";
                break;
            }
        }
        if (c.verdict == Verdict::Complete) {
            expectCompleteHead(s, c, bytes);
        }

        // Without the reset the scanner would repeat the verdict it has already reached, and the
        // single scan below would prove nothing.
        s.reset();
        EXPECT_STREQ(nameOf(s.scan(bytes)), nameOf(c.verdict)) << "all at once";
        if (c.verdict == Verdict::Complete) {
            expectCompleteHead(s, c, bytes);
        }
        // A repeated question with the same bytes must give the same verdict, not start over or go
        // on behind the head.
        EXPECT_STREQ(nameOf(s.scan(bytes)), nameOf(c.verdict)) << "asked again";
    }
}

}  // namespace
}  // namespace platform::http
