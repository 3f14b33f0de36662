/*
 * Checks the comparison of two HTTP/1 readings of the same bytes, ours and http_parser's. A
 * Framing lists the messages a reader took and why it stopped; Compare walks two of them and
 * returns findings, each with a severity, a kind and the index of the message. The first tests
 * plant differences in hand-built framings, to pin which ones are defects and which are only worth
 * a look. The later ones run both real readers on chosen bytes and expect the same verdicts.
 */
#include "fuzz/http_compare.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/http_frames.hpp"
#include "tests/support/printable.hpp"

namespace fuzz::http {
namespace {

using Severity = Finding::Severity;
using Stop = Framing::Stop;
using test_support::Printable;

// Two pipelined requests, the first with a body, as both parsers read them.
const std::string kPipelined =
    "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"
    "GET /b HTTP/1.1\r\nHost: h\r\n\r\n";

// Builds by hand what a correct reader gives for kPipelined. `end` is the offset just past a
// message in the whole input: 18 + 9 + 19 + 2 bytes of head and 5 of body make 53, and the 28
// bytes of the second request end at 81. Changing kPipelined means recounting both.
Framing twoRequests() {
    Framing f;
    Message a;
    a.method = "POST";
    a.target = "/a";
    a.versionMajor = a.versionMinor = 1;
    a.fields = {{"Host", "h"}, {"Content-Length", "5"}};
    a.body = "hello";
    a.end = 53;
    a.keepAlive = true;
    Message b;
    b.method = "GET";
    b.target = "/b";
    b.versionMajor = b.versionMinor = 1;
    b.fields = {{"Host", "h"}};
    b.end = 81;
    b.keepAlive = true;
    f.messages = {a, b};
    return f;
}

// Drops the Review findings and keeps the order, so tests can count defects alone and look at the
// first.
std::vector<Finding> defects(const std::vector<Finding>& all) {
    std::vector<Finding> out;
    for (const Finding& f : all) {
        if (f.severity == Severity::Defect) {
            out.push_back(f);
        }
    }
    return out;
}

TEST(HttpCompare, AgreementHasNoFindings) {
    // Baseline for the tables below: both sides start equal, so whatever is reported there comes
    // from the planted change.
    EXPECT_TRUE(Compare(twoRequests(), twoRequests()).empty());
}

// The first message agrees; the planted difference is in the second or in the first.
TEST(HttpCompare, PlantedFramingDifferenceIsDefect) {
    struct Case {
        const char* name;
        std::function<void(Framing&)> plant;
        const char* kind;
        std::size_t message;
    };
    // Each change must give exactly one defect, with no echo in another field or message. Moving
    // the first end from 53 to 57 leaves the second at 81, so only message 0 is reported; `body
    // cut` shortens the body without touching `end`, so only the body is.
    const Case cases[] = {
        {"first ends later", [](Framing& f) { f.messages[0].end += 4; }, "end", 0},
        {"second ends earlier", [](Framing& f) { f.messages[1].end -= 1; }, "end", 1},
        {"body bytes", [](Framing& f) { f.messages[0].body = "hellp"; }, "body", 0},
        {"body cut", [](Framing& f) { f.messages[0].body = "hell"; }, "body", 0},
        {"reads past the input",
         [](Framing& f) {
             // Lacking its second message and still waiting for bytes, this side disagrees on
             // where message 1 ends; the index is that of the message it did not finish.
             f.messages.pop_back();
             f.stop = Stop::Incomplete;
         },
         "end",
         1},
        {"method", [](Framing& f) { f.messages[1].method = "PUT"; }, "method", 1},
        {"target", [](Framing& f) { f.messages[0].target = "/a/"; }, "target", 0},
        {"version", [](Framing& f) { f.messages[0].versionMinor = 0; }, "version", 0},
        {"field value", [](Framing& f) { f.messages[0].fields[1].second = "6"; }, "field value", 0},
        {"field name case",
         [](Framing& f) { f.messages[0].fields[0].first = "host"; },
         "field name",
         0},
        {"field dropped", [](Framing& f) { f.messages[1].fields.clear(); }, "field count", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Framing theirs = twoRequests();
        c.plant(theirs);
        const auto found = defects(Compare(twoRequests(), theirs));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].kind, c.kind);
        EXPECT_EQ(found[0].message, c.message);
        // Either side may be the one that is wrong.
        const auto swapped = defects(Compare(theirs, twoRequests()));
        ASSERT_EQ(swapped.size(), 1u);
        EXPECT_EQ(swapped[0].kind, c.kind);
    }
}

TEST(HttpCompare, OnlyOneAcceptingIsReview) {
    Framing refused = twoRequests();
    refused.messages.pop_back();
    // A refusal, unlike Stop::Incomplete above, makes the missing message a matter for review: one
    // parser may simply be stricter than the other.
    refused.stop = Stop::Refused;
    refused.refusal = "HPE_INVALID_METHOD";

    auto found = Compare(twoRequests(), refused);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].severity, Severity::Review);
    EXPECT_EQ(found[0].kind, "only ours accepts (HPE_INVALID_METHOD)");
    EXPECT_EQ(found[0].message, 1u);

    // Compare takes ours first and http_parser's second, so swapping the arguments changes which
    // side is named, while the text in brackets comes from the side that refused.
    refused.refusal = "400";
    found = Compare(refused, twoRequests());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].severity, Severity::Review);
    EXPECT_EQ(found[0].kind, "only http_parser accepts (400)");
}

TEST(HttpCompare, InsignificantDifferencesAreNotDefects) {
    struct Case {
        const char* name;
        // Receives both sides because the `folded` mark is set on our framing, while the other
        // rows change only theirs.
        std::function<void(Framing&, Framing&)> plant;
        const char* kind;  // empty: no finding at all
    };
    const Case cases[] = {
        {"white space around a value",
         [](Framing&, Framing& t) { t.messages[0].fields[1].second = " 5\t "; },
         ""},
        {"folded value joined differently",
         [](Framing& o, Framing& t) {
             // This mark sets the row apart from the plain `field value` defect of the earlier
             // table: a fold may be joined with a space or without one.
             o.messages[0].folded = true;
             o.messages[0].fields[0].second = "h i";
             t.messages[0].fields[0].second = "hi";
         },
         "obs-fold field value"},
        {"later minor version",
         [](Framing&, Framing& t) { t.messages[0].versionMinor = 5; },
         "later minor version"},
        {"one side closes",
         [](Framing&, Framing& t) {
             t.messages[0].keepAlive = false;
             t.messages.pop_back();
             // Having closed explains the missing second message; the same gap with
             // Stop::Incomplete is a defect.
             t.stop = Stop::Closed;
         },
         "keep-alive"},
        {"one side stops reading HTTP",
         [](Framing&, Framing& t) {
             t.messages[0].upgrade = true;
             t.messages.pop_back();
             t.stop = Stop::Upgrade;
         },
         "only ours reads on (upgrade)"},
        {"a CONNECT body read only by us",
         [](Framing&, Framing& t) {
             t.messages[0].upgrade = true;
             t.messages[0].body.clear();
             // The end moves from 53 back to 48, where the head ends. Body and end now both
             // differ, each a defect by itself, but the upgrade mark accounts for them.
             t.messages[0].end -= 5;
         },
         "upgrade body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Framing ours = twoRequests();
        Framing theirs = twoRequests();
        c.plant(ours, theirs);
        const auto found = Compare(ours, theirs);
        EXPECT_FALSE(HasDefect(found));
        if (std::string(c.kind).empty()) {
            EXPECT_TRUE(found.empty());
        } else {
            ASSERT_FALSE(found.empty());
            // Only the first finding is pinned; others may follow as long as none is a defect.
            EXPECT_EQ(found[0].kind, c.kind);
        }
    }
}

// The two real parsers on shapes where they are known to agree or to differ by design.
TEST(HttpCompare, ReadersOnKnownShapes) {
    struct Case {
        const char* name;
        std::string bytes;
        // End offsets of the messages our reader completes; empty when it completes none, whether
        // it refused the bytes or still waits for more.
        std::vector<std::size_t> oursEnds;
        const char* kind;  // of the one finding; empty: they agree
    };
    // Breaks off inside the header line, so each case supplies the coding and everything after it.
    const std::string te = "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: ";
    // These 28 bytes follow many of the cases, to show whether a reader finds the next request at
    // the right offset or wrongly reads on after a bad message.
    const std::string next = "GET /y HTTP/1.1\r\nHost: h\r\n\r\n";
    // The ends are counted by hand. In the chunked row, 46 bytes of `te`, 11 to finish the head,
    // 15 for the size line with its extensions, 7 of data, 3 for the last chunk, 6 of trailer and
    // 2 to close make 90, and `next` ends at 118. An empty list with an empty kind expects our
    // reader to complete nothing and the comparison to stay silent.
    const Case cases[] = {
        {"pipelined", kPipelined, {53, 81}, ""},
        {"chunked with extensions and a trailer",
         te + "chunked\r\n\r\n5;a=b;q=\"x y\"\r\nhello\r\n0\r\nT: 1\r\n\r\n" + next,
         {90, 118},
         ""},
        {"empty lines before the request line", "\r\n\r\n" + next, {32}, ""},
        {"lower-case method",
         "get / HTTP/1.1\r\nHost: h\r\n\r\n",
         {27},
         "only ours accepts (HPE_INVALID_METHOD)"},
        {"chunked twice", te + "chunked, chunked\r\n\r\n0\r\n\r\n" + next, {}, ""},
        {"Host with a space",
         "GET / HTTP/1.1\r\nHost: local host\r\n\r\n",
         {},
         "only http_parser accepts (400)"},
        {"chunked in HTTP/1.0",
         "POST /x HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         {},
         "only http_parser accepts (400)"},
        {"bare LF chunk lines", te + "chunked\r\n\r\n5\nhello\n0\n\n" + next, {}, ""},
        {"other bytes after chunk data",
         te + "chunked\r\n\r\n5\r\nhelloXY0\r\n\r\n",
         {},
         "only http_parser accepts (bad body)"},
        {"bare LF head",
         "GET / HTTP/1.1\nHost: h\n\n" + next,
         {},
         "only http_parser accepts (400)"},
        {"folded with a space", "GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n b\r\n\r\n", {37}, ""},
        {"folded with a tab",
         "GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n\tb\r\n\r\n",
         {37},
         "obs-fold field value"},
        {"CONNECT with a length",
         "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\nContent-Length: 5\r\n\r\nhello" + next,
         {63, 91},
         "upgrade body"},
        {"CONNECT with a length, the body still to come",
         "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\nContent-Length: 5\r\n\r\n",
         {},
         "upgrade end"},
        {"gzip hides a request", te + "gzip\r\n\r\n" + next, {}, ""},
        {"length and chunked", te + "chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + next, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Framing ours = ReadWithOurs(c.bytes);
        const Framing theirs = ReadWithHttpParser(c.bytes);
        std::vector<std::size_t> ends;
        for (const Message& m : ours.messages) {
            ends.push_back(m.end);
        }
        EXPECT_EQ(ends, c.oursEnds);
        const auto found = Compare(ours, theirs);
        EXPECT_FALSE(HasDefect(found));
        if (std::string(c.kind).empty()) {
            // The streamed text is evaluated only when the check fails, so front() is not called
            // on an empty vector.
            EXPECT_TRUE(found.empty()) << found.front().kind << ": " << found.front().detail;
        } else {
            ASSERT_FALSE(found.empty());
            EXPECT_EQ(found[0].kind, c.kind);
        }
    }
}

// The planted difference through the real readers: a body one byte longer for one of them.
TEST(HttpCompare, ReadersDisagreeingOnTheEndIsDefect) {
    const Framing ours = ReadWithOurs(kPipelined);
    // The same 81 bytes as kPipelined but for the length digit: 6 draws the G of GET into the
    // body, so this message ends at 54 where ours ends at 53.
    const Framing longer = ReadWithHttpParser(
        "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 6\r\n\r\nhelloG"
        "ET /b HTTP/1.1\r\nHost: h\r\n\r\n");
    const auto found = defects(Compare(ours, longer));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].message, 0u);
    // The field value differs too (5 against 6), and the body and the end.
    std::vector<std::string> kinds;
    for (const Finding& f : found) {
        kinds.push_back(f.kind);
    }
    // Comparing the whole list also fixes the order and shows that the leftover `ET /b` adds no
    // further defect.
    EXPECT_EQ(kinds, (std::vector<std::string>{"field value", "body", "end"}));
}

TEST(HttpCompare, PrintableEscapesControlsAndCuts) {
    // CR and LF get their short escapes, the tab and the byte 0x80 become hex, and the backslash
    // is doubled so that it cannot be confused with the start of an escape.
    EXPECT_EQ(Printable("a\r\n\t\\\x80z"), "a\\r\\n\\x09\\\\\\x80z");
    // The limit counts the characters kept, not the dots: 10 become 4 and `...`.
    EXPECT_EQ(Printable(std::string(10, 'x'), 4), "xxxx...");
}

}  // namespace
}  // namespace fuzz::http
