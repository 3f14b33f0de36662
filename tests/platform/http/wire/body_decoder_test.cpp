/*
 * Drives BodyDecoder directly, without a socket, over chunked and length-framed bodies. Input goes
 * through decode, which feeds a list of views as if each were one read and gathers the body, the
 * bytes taken and the last status into an Outcome. The chunked table is replayed with the input
 * cut at each position and byte by byte, to show that read boundaries change nothing. Other tests
 * call feed themselves to check the countdown of a length, the edge lengths and the size limits on
 * framing. A decoder must be told its framing with startChunked or startLength before it is fed.
 */
#include "platform/http/wire/body_decoder.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/wire/limits.hpp"

namespace platform::http {
namespace {

using namespace std::literals;
using Status = BodyDecoder::Status;

// How much the connection asks for in one read, so the bytes come as a client's would.
constexpr std::size_t kConnectionReadBytes = 4096;

// Gives statuses a readable form, so that a failed EXPECT_STREQ prints words. Complete reads as
// "Done", which is the text the tests below compare with.
const char* nameOf(Status s) {
    switch (s) {
        case Status::NeedMore:
            return "NeedMore";
        case Status::Complete:
            return "Done";
        case Status::Malformed:
            return "Malformed";
        case Status::LineTooLong:
            return "LineTooLong";
    }
    return "?";
}

// The running total of a decode: body joins the pieces handed out, taken counts wire bytes
// including framing, and status is that of the last feed. For "3\r\nabc\r\n0\r\n\r\n" the body is
// 3 bytes and taken is 13.
struct Outcome {
    std::string body;
    std::size_t taken = 0;
    Status status = Status::NeedMore;
};

// Feeds `pieces` in turn, as reads from a socket would deliver them, until the decoder stops.
Outcome decode(BodyDecoder& d, const std::vector<std::string_view>& pieces) {
    Outcome out;
    for (const std::string_view piece : pieces) {
        std::size_t at = 0;
        // The body runs before the test so that an empty piece is fed once as well, as happens
        // when a cut falls at either end of the input. One piece may need several feeds, since a
        // step can stop short of the end of its input.
        do {
            const BodyDecoder::Step step = d.feed(piece.substr(at));
            out.body.append(step.piece);
            at += step.taken;
            out.taken += step.taken;
            out.status = step.status;
            // Without this check a decoder that takes nothing and still asks for more would keep
            // the loop running forever.
            if (step.status == Status::NeedMore && step.taken == 0 && at < piece.size()) {
                ADD_FAILURE() << "no progress at byte " << out.taken;
                return out;
            }
        } while (out.status == Status::NeedMore && at < piece.size());
        // Later pieces stay unfed, so taken marks the point where the decoder stopped.
        if (out.status != Status::NeedMore) {
            break;
        }
    }
    // The two flags must agree with the last status; while more input is needed both are false.
    EXPECT_EQ(d.done(), out.status == Status::Complete);
    EXPECT_EQ(d.failed(), out.status == Status::Malformed || out.status == Status::LineTooLong);
    return out;
}

// Starts from a fresh decoder on each call, so no state passes from one split to the next.
Outcome decodeChunked(const std::vector<std::string_view>& pieces) {
    BodyDecoder d;
    d.startChunked();
    return decode(d, pieces);
}

// The decoder takes `taken` and stops there; `after` is the next request, or the rest of a
// message it refused. For a refusal, the last byte of `taken` is the one that decides it.
struct ChunkedCase {
    const char* name;
    std::string_view taken;
    std::string_view after;
    Status status;
    std::string_view body;
};

// The rows run from complete messages through unfinished ones to refusals. In "3\r\nabcd" the 'd'
// stands where the CR must be, so all 7 bytes are taken and the body is still "abc". Sixteen F
// digits give the largest 64-bit size and are accepted; a further digit is refused at once, while
// leading zeros may exceed 16 digits because the value does not grow.
const ChunkedCase kChunked[] = {
    {"one chunk", "3\r\nabc\r\n0\r\n\r\n", "GET", Status::Complete, "abc"},
    {"two chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", "GET", Status::Complete, "abcde"},
    {"last chunk only", "0\r\n\r\n", "GET", Status::Complete, ""},
    {"CRLF inside data", "4\r\n\r\n\r\n\r\n0\r\n\r\n", "\r\n", Status::Complete, "\r\n\r\n"},
    {"upper-case hex", "A\r\n0123456789\r\n0\r\n\r\n", "", Status::Complete, "0123456789"},
    {"lower-case hex", "a\r\n0123456789\r\n0\r\n\r\n", "", Status::Complete, "0123456789"},
    {"leading zeros", "0003\r\nabc\r\n000\r\n\r\n", "GET", Status::Complete, "abc"},
    {"more leading zeros than 64 bits hold",
     "000000000000000000000003\r\nabc\r\n0\r\n\r\n",
     "",
     Status::Complete,
     "abc"},
    {"extension name", "3;a\r\nabc\r\n0;last\r\n\r\n", "", Status::Complete, "abc"},
    {"extension values", "3;a=b;c=d\r\nabc\r\n0\r\n\r\n", "", Status::Complete, "abc"},
    {"white space around ';' and '='",
     "3 ; a ; b = c\r\nabc\r\n0\r\n\r\n",
     "",
     Status::Complete,
     "abc"},
    {"white space around extension parts",
     "3 \t; a = b ;c\r\nabc\r\n0\r\n\r\n",
     "",
     Status::Complete,
     "abc"},
    {"quoted extension value", "3;a=\"x y;z\"\r\nabc\r\n0\r\n\r\n", "", Status::Complete, "abc"},
    {"quoted value with escapes",
     "3;a=\"q\\\"w\\\\\";b\r\nabc\r\n0\r\n\r\n",
     "",
     Status::Complete,
     "abc"},
    {"quoted value, then white space",
     "3;a=\"x\" ;b\r\nabc\r\n0\r\n\r\n",
     "",
     Status::Complete,
     "abc"},
    {"trailers",
     "3\r\nabc\r\n0\r\nX-T: v\r\nY:\r\nZ: a\tb\xff\r\n\r\n",
     "GET",
     Status::Complete,
     "abc"},
    {"incomplete data", "5\r\nabc", "", Status::NeedMore, "abc"},
    {"incomplete trailer", "0\r\nX: 1\r\n", "", Status::NeedMore, ""},
    {"largest size", "FFFFFFFFFFFFFFFF\r\nab", "", Status::NeedMore, "ab"},
    {"bare LF in the size line", "3\n", "abc\r\n0\r\n\r\n", Status::Malformed, ""},
    {"bare LF after an extension", "3;a=b\n", "abc\r\n0\r\n\r\n", Status::Malformed, ""},
    {"bare LF after data", "3\r\nabc\n", "0\r\n\r\n", Status::Malformed, "abc"},
    {"CR without LF after data", "3\r\nabc\r0", "\r\n\r\n", Status::Malformed, "abc"},
    {"data longer than its size", "3\r\nabcd", "\r\n0\r\n\r\n", Status::Malformed, "abc"},
    {"bare LF in a trailer", "0\r\nX: 1\n", "\r\n", Status::Malformed, ""},
    {"bare LF at the end", "0\r\n\n", "", Status::Malformed, ""},
    {"CR without LF at the end", "0\r\n\rG", "ET", Status::Malformed, ""},
    {"empty size line", "\r", "\nabc\r\n0\r\n\r\n", Status::Malformed, ""},
    {"non-hex size", "g", "\r\nabc\r\n0\r\n\r\n", Status::Malformed, ""},
    {"hex prefix", "0x", "3\r\nabc\r\n0\r\n\r\n", Status::Malformed, ""},
    {"signed size", "+", "3\r\nabc\r\n0\r\n\r\n", Status::Malformed, ""},
    {"size past 64 bits", "10000000000000000", "\r\n", Status::Malformed, ""},
    {"largest size and one digit more", "FFFFFFFFFFFFFFFF0", "\r\n", Status::Malformed, ""},
    {"extension without a name", "3;\r", "\nabc\r\n0\r\n\r\n", Status::Malformed, ""},
    {"extension value without a name", "3;=", "b\r\nabc\r\n0\r\n\r\n", Status::Malformed, ""},
    {"white space after the size without ';'", "3 \r", "\nabc\r\n0\r\n\r\n", Status::Malformed, ""},
    {"white space after an extension name", "3;a \r", "\nabc\r\n0\r\n\r\n", Status::Malformed, ""},
    {"white space after an extension value",
     "3;a=b \r",
     "\nabc\r\n0\r\n\r\n",
     Status::Malformed,
     ""},
    {"text after the size", "3 a", "\r\nabc\r\n0\r\n\r\n", Status::Malformed, ""},
    {"control byte in a quoted value",
     "3;a=\"\x01",
     "\"\r\nabc\r\n0\r\n\r\n",
     Status::Malformed,
     ""},
    {"text right after a quoted value",
     "3;a=\"x\"y",
     "\r\nabc\r\n0\r\n\r\n",
     Status::Malformed,
     ""},
    {"folded trailer line", "0\r\nX: 1\r\n ", "2\r\n\r\n", Status::Malformed, ""},
    {"space before a trailer's colon", "0\r\nX ", ": 1\r\n\r\n", Status::Malformed, ""},
    {"control byte in a trailer", "0\r\nX: \x01", "\r\n\r\n", Status::Malformed, ""},
};

void expectOutcome(const Outcome& got, const ChunkedCase& c) {
    EXPECT_STREQ(nameOf(got.status), nameOf(c.status));
    // Equality here also shows that none of the bytes in after were consumed.
    EXPECT_EQ(got.taken, c.taken.size());
    EXPECT_EQ(got.body, c.body);
}

// The decoder keeps no bytes, so where a read happens to end must not change what it
// decides, where the message ends, or the body it hands out.
TEST(BodyDecoder, ChunkedResultIsTheSameForEverySplit) {
    for (const ChunkedCase& c : kChunked) {
        SCOPED_TRACE(c.name);
        // The bytes of after follow directly, so a decoder that reads past the end of its message
        // would be caught. The views below point into this string, which has to outlive them.
        const std::string wire = std::string(c.taken) + std::string(c.after);
        const std::string_view all = wire;
        // Cuts at 0 and at the full size are included; they put an empty read before or after the
        // whole input.
        for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "split at " << cut);
            expectOutcome(decodeChunked({all.substr(0, cut), all.substr(cut)}), c);
        }
        // One byte per read puts a boundary at all positions at once, which a single cut cannot
        // do.
        std::vector<std::string_view> bytes;
        for (std::size_t i = 0; i < wire.size(); ++i) {
            bytes.push_back(all.substr(i, 1));
        }
        SCOPED_TRACE("byte by byte");
        expectOutcome(decodeChunked(bytes), c);
    }
}

TEST(BodyDecoder, LengthFramedBodyStopsAtItsLength) {
    // Ten body bytes with the next request right behind them. With a cut at 4 the decoder takes 4
    // bytes, then 6 from the second piece, and leaves "GET" alone.
    const std::string_view wire = "0123456789GET / HTTP/1.1\r\n";
    for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "split at " << cut);
        BodyDecoder d;
        d.startLength(10);
        EXPECT_EQ(d.lengthRemaining(), std::optional<std::uint64_t>(10));
        const Outcome got = decode(d, {wire.substr(0, cut), wire.substr(cut)});
        EXPECT_STREQ(nameOf(got.status), "Done");
        EXPECT_EQ(got.body, "0123456789");
        EXPECT_EQ(got.taken, 10u);
        EXPECT_EQ(d.lengthRemaining(), std::optional<std::uint64_t>(0));
    }
}

// Follows the remaining length through single feeds: 7, then 4 after "abc", still 4 after an empty
// read, and finished after "defg".
TEST(BodyDecoder, LengthFramedBodyCountsDownPieceByPiece) {
    BodyDecoder d;
    d.startLength(7);
    const BodyDecoder::Step a = d.feed("abc");
    EXPECT_EQ(a.piece, "abc");
    EXPECT_EQ(a.taken, 3u);
    EXPECT_STREQ(nameOf(a.status), "NeedMore");
    EXPECT_EQ(d.lengthRemaining(), std::optional<std::uint64_t>(4));

    // An empty read is no end of the body: it takes nothing and leaves the count as it was.
    const BodyDecoder::Step empty = d.feed("");
    EXPECT_EQ(empty.taken, 0u);
    EXPECT_STREQ(nameOf(empty.status), "NeedMore");
    EXPECT_EQ(d.lengthRemaining(), std::optional<std::uint64_t>(4));

    const std::string_view rest = "defgNEXT";
    const BodyDecoder::Step b = d.feed(rest);
    EXPECT_EQ(b.piece, "defg");
    EXPECT_EQ(b.piece.data(), rest.data());  // a view of the input, not a copy
    EXPECT_EQ(b.taken, 4u);
    EXPECT_STREQ(nameOf(b.status), "Done");
    EXPECT_TRUE(d.done());

    // Once complete, the decoder takes no more, so bytes of a following message stay with the
    // caller.
    const BodyDecoder::Step after = d.feed("NEXT");
    EXPECT_EQ(after.taken, 0u);
    EXPECT_TRUE(after.piece.empty());
    EXPECT_STREQ(nameOf(after.status), "Done");
}

TEST(BodyDecoder, LengthFramedEdgeLengths) {
    BodyDecoder none;
    // A length of zero is complete before anything is fed, so a caller need not wait for a read.
    none.startLength(0);
    EXPECT_TRUE(none.done());
    const BodyDecoder::Step step = none.feed("GET");
    EXPECT_EQ(step.taken, 0u);
    EXPECT_STREQ(nameOf(step.status), "Done");
    EXPECT_EQ(none.lengthRemaining(), std::optional<std::uint64_t>(0));

    // The largest count a length can hold must go down by 3 like any other, without being cut to a
    // narrower type.
    constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
    BodyDecoder huge;
    huge.startLength(kHuge);
    const BodyDecoder::Step piece = huge.feed("abc");
    EXPECT_EQ(piece.piece, "abc");
    EXPECT_STREQ(nameOf(piece.status), "NeedMore");
    EXPECT_EQ(huge.lengthRemaining(), std::optional<std::uint64_t>(kHuge - 3));

    BodyDecoder chunked;
    chunked.startChunked();
    // A chunked body does not announce its total, so there is no remaining length to report.
    EXPECT_EQ(chunked.lengthRemaining(), std::nullopt);
}

// A chunk line of `bytes` bytes, CRLF included, announcing one byte of data.
std::string chunkLine(std::size_t bytes) {
    // The 6 bytes taken off are "1;a=" and the CRLF, so a size of 10 gives "1;a=bbbb" plus CRLF.
    // The size must be at least 6, or the subtraction wraps.
    return "1;a=" + std::string(bytes - 6, 'b') + "\r\n";
}

// Writes a chunk size as lower-case digits without a prefix, so 26 becomes "1a". to_chars adds no
// terminating NUL, so the end pointer sets the length; 24 characters are ample for the 16 digits
// of a 64-bit value.
std::string hex(std::size_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
    return std::string(digits, end);
}

// Chunk lines and trailers are framing the connection must hold while it reads them, so
// their size is bounded; chunk data is body and handed out as it comes, so it is not.
// Where a line's count starts (at its first byte or at the LF before it) is left open: a
// line within a few bytes of the limit is not asked about.
TEST(BodyDecoder, FramingLinesAreBoundedButChunkDataIsNot) {
    constexpr std::size_t kMax = kMaxBufferedBytes;
    // Cases stay this far from the limit on either side, and the stopping point may differ from
    // the exact limit by as much.
    constexpr std::size_t kMargin = 8;
    struct Case {
        const char* name;
        std::string wire;
        Status status;
        std::size_t framingAt = 0;  // where the line or section that is too long starts
    };
    const std::string bigChunk(kMax + 10, 'x');
    // One such field is well within the limit, but two come to at least kMax + 9 bytes with their
    // CRLFs. That is past the margin too, so the section as a whole must be refused.
    const std::string halfTrailer = "X: " + std::string(kMax / 2, 'v') + "\r\n";
    // The sizes count framing: in the trailer that fits, "X: " and the two CRLFs make up the 7
    // bytes taken off, leaving a section of kMax - kMargin. The later lines start at offset 6,
    // after "1\r\nx\r\n", and show that the count starts afresh for each chunk line. Trailers
    // start at 3, after "0\r\n".
    const Case cases[] = {
        {"first chunk line that fits",
         chunkLine(kMax - kMargin) + "x\r\n0\r\n\r\n",
         Status::Complete},
        {"later chunk line that fits",
         "1\r\nx\r\n" + chunkLine(kMax - kMargin) + "x\r\n0\r\n\r\n",
         Status::Complete},
        {"trailer section that fits",
         "0\r\nX: " + std::string(kMax - kMargin - 7, 'v') + "\r\n\r\n",
         Status::Complete},
        {"chunk data past the limit",
         hex(bigChunk.size()) + "\r\n" + bigChunk + "\r\n0\r\n\r\n",
         Status::Complete},
        {"first chunk line past the limit",
         chunkLine(kMax + kMargin) + "x\r\n0\r\n\r\n",
         Status::LineTooLong,
         0},
        {"later chunk line past the limit",
         "1\r\nx\r\n" + chunkLine(kMax + kMargin) + "x\r\n0\r\n\r\n",
         Status::LineTooLong,
         6},
        {"trailer field past the limit",
         "0\r\nX: " + std::string(kMax, 'v') + "\r\n\r\n",
         Status::LineTooLong,
         3},
        {"trailer section past the limit, each field within",
         "0\r\n" + halfTrailer + halfTrailer + "\r\n",
         Status::LineTooLong,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string_view all = c.wire;
        std::vector<std::string_view> reads;
        // Splitting into reads matters for the refusals: the decoder has to add up a line over
        // many feeds. substr shortens the last read to what is left.
        for (std::size_t at = 0; at < all.size(); at += kConnectionReadBytes) {
            reads.push_back(all.substr(at, kConnectionReadBytes));
        }
        BodyDecoder d;
        d.startChunked();
        const Outcome got = decode(d, reads);
        EXPECT_STREQ(nameOf(got.status), nameOf(c.status));
        // A message within the limits must be used up to its last byte; the checks after this
        // block apply to refusals.
        if (c.status == Status::Complete) {
            EXPECT_EQ(got.taken, all.size());
            continue;
        }
        // Refused as soon as the framing passes the limit, not at the end of the line.
        EXPECT_GT(got.taken, c.framingAt + kMax - kMargin);
        // For a line starting at offset 6 the stop must lie above kMax - 2 and at or below kMax +
        // 14.
        EXPECT_LE(got.taken, c.framingAt + kMax + kMargin);
        // The refusal lasts: even a well-formed last chunk fed afterwards gets the same status.
        EXPECT_STREQ(nameOf(d.feed("0\r\n\r\n").status), "LineTooLong");
    }
}

}  // namespace
}  // namespace platform::http
