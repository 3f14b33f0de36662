/*
 * Checks RequestReader against a table of request bytes, each paired with the outcome it must
 * give. rows() builds the table through accepted and refused, which fill in the wanted Outcome.
 * The test joins a row's head and rest, passes them to one shared reader through whole, inTwo or
 * byteByByte, and outcomeOf then copies what the reader reports into a second Outcome to compare
 * with the first. Each of the three feeders resets the reader before its first read, so outcomeOf
 * has to run after one feed and before the next.
 */
#include "platform/http/wire/request_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/wire/body_decoder.hpp"
#include "platform/http/wire/limits.hpp"
#include "tests/support/printable.hpp"

// Every verdict the server gives a request head comes from RequestReader and from the bytes
// alone. Each row is judged whole, at every split into two pieces and byte by byte, the way a
// connection asks again with all it has buffered so far; the three must agree, or a client
// could frame one request two ways by choosing where its packets end.
namespace platform::http {
namespace {

using namespace std::literals;
using test_support::Printable;
using HeadVerdict = RequestReader::HeadVerdict;

// The switch has no default, so a compiler that checks switches over enums can point here when a
// verdict is added. Until then a new verdict prints as "?" in failure messages.
const char* nameOf(HeadVerdict h) {
    switch (h) {
        case HeadVerdict::NeedMore:
            return "NeedMore";
        case HeadVerdict::Complete:
            return "Complete";
        case HeadVerdict::TooLarge:
            return "TooLarge";
        case HeadVerdict::Malformed:
            return "Malformed";
        case HeadVerdict::BadVersion:
            return "BadVersion";
        case HeadVerdict::NotImplemented:
            return "NotImplemented";
    }
    return "?";
}

// Rows and framingOf both build their text here, so a wanted and a reported length compare equal
// as strings: 21 gives "length 21" on both sides.
std::string byLength(std::uint64_t n) {
    return "length " + std::to_string(n);
}
const std::string kChunked = "chunked";

// What the connection learns from a verdict. Past the verdict, only a complete head has any.
struct Outcome {
    HeadVerdict verdict = HeadVerdict::NeedMore;
    std::string method, target, path, query;
    unsigned version = 0;  // 10 * major + minor
    std::size_t fields = 0;
    // One string covers both kinds of framing, so a length reported where chunks were wanted shows
    // up as a plain mismatch.
    std::string framing;  // byLength(n) or kChunked
    std::size_t headBytes = 0;
    bool keepAlive = false;
    // Unset differs from an empty string: the row "an empty Host" wants "", and a reader that lost
    // the field would give no value and fail.
    std::optional<std::string> value;  // of the row's checked field

    // Compares member by member, and C++20 derives != from it. A member added to Outcome therefore
    // takes part at once, and must be set in both outcomeOf and accepted or complete rows will
    // differ.
    bool operator==(const Outcome&) const = default;
};

// GoogleTest picks this operator up for the values of a failed EXPECT_EQ. It has to stay in the
// namespace of Outcome to be found there.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << nameOf(o.verdict);
    // For the other verdicts the remaining members hold defaults, so printing them would only
    // suggest facts the reader did not report.
    if (o.verdict == HeadVerdict::Complete) {
        os << " {" << o.method << " " << Printable(o.target) << " path " << Printable(o.path)
           << " query " << Printable(o.query) << " version " << o.version << ", " << o.fields
           << " fields, " << o.framing << ", head " << o.headBytes << " bytes, "
           << (o.keepAlive ? "keep-alive" : "close");
        if (o.value) {
            os << ", value " << Printable(*o.value);
        }
        os << "}";
    }
    return os;
}

// The framing as the decoder was started on: a known length, or chunks, which end at a last
// chunk. The probe is a copy, so the reader's own decoder is left as it was.
std::string framingOf(const BodyDecoder& decoder) {
    // Feeding moves a decoder on, and the parameter is const, so the trial below needs an object
    // of its own.
    BodyDecoder probe = decoder;
    // The length is asked for first: only a decoder that reports none is tried with chunk syntax.
    if (const auto n = probe.lengthRemaining()) {
        return byLength(*n);
    }
    // "0\r\n\r\n" is a chunk of size zero and an empty trailer, the shortest complete chunked
    // body. A decoder waiting for its first chunk completes on exactly these bytes.
    if (!probe.done() && probe.feed("0\r\n\r\n").status == BodyDecoder::Status::Complete) {
        return kChunked;
    }
    // No row wants this text, so a decoder in some other state fails the comparison instead of
    // passing for one of the two framings.
    return "neither";
}

// Must be called straight after the feed that gave `verdict`, since it reads the reader's present
// state. The strings it takes are copies, so the result stays valid when the reader is reset for
// the next feed.
Outcome outcomeOf(RequestReader& reader, HeadVerdict verdict, const std::string& field) {
    Outcome o;
    o.verdict = verdict;
    // Leaving early keeps the defaults that refused() also leaves in place, and does not consult
    // the head of a request that was not accepted.
    if (verdict != HeadVerdict::Complete) {
        return o;
    }
    const RequestHead& h = reader.head();
    o.method = h.text(h.methodAt, h.methodLen);
    o.target = h.text(h.targetAt, h.targetLen);
    o.path = h.text(h.pathAt, h.pathLen);
    o.query = h.text(h.queryAt, h.queryLen);
    // HTTP/1.1 becomes 11 and HTTP/1.0 becomes 10. The HTTP/1.9 rows want 11 too, not 19, so the
    // reader has to report a later minor version as 1.
    o.version = 10 * h.versionMajor + h.versionMinor;
    o.fields = h.fields().size();
    o.framing = framingOf(reader.body());
    o.headBytes = reader.headBytes();
    o.keepAlive = reader.keepAlive();
    // An empty name means the row checks no value. accepted leaves the wanted value unset under
    // the same condition, so the two sides match.
    if (!field.empty()) {
        // A field that is not found leaves the value unset, which then differs from the wanted
        // text, even from an empty one.
        if (const auto v = h.fields().find(field)) {
            o.value = std::string(*v);
        }
    }
    return o;
}

// The test feeds head and rest as one run of bytes. Keeping them apart here is what lets accepted
// take the wanted head length from the head alone.
struct Row {
    std::string name;
    std::string head;   // the head, with any empty lines before it; all the bytes of a bad one
    std::string rest;   // what follows: a body or another request, never part of the verdict
    std::string field;  // a field whose value is checked, if any
    Outcome want;
};

// Serves every verdict other than Complete, NeedMore included. Only the verdict is set in the
// wanted outcome, so a row does not say which byte or field led to it.
Row refused(std::string name, std::string bytes, HeadVerdict verdict, std::string rest = {}) {
    Row row{std::move(name), std::move(bytes), std::move(rest), {}, {}};
    row.want.verdict = verdict;
    return row;
}

// Filled by position, and version and fields are both unsigned numbers side by side: "11, 2" means
// HTTP/1.1 with two fields, and swapping them would still compile.
struct CompleteHead {
    std::string method, target, path, query;
    unsigned version;
    std::size_t fields;
    std::string framing;
    bool keepAlive;
    // The defaults let a row stop after keepAlive when no field's value is to be checked.
    std::string field = {};
    std::string value = {};
};

Row accepted(std::string name, std::string head, std::string rest, CompleteHead r) {
    Outcome want;
    want.verdict = HeadVerdict::Complete;
    want.method = std::move(r.method);
    want.target = std::move(r.target);
    want.path = std::move(r.path);
    want.query = std::move(r.query);
    want.version = r.version;
    want.fields = r.fields;
    want.framing = std::move(r.framing);
    // Has to be read before head is moved into the Row below. The rest is left out, so a reader
    // that counted bytes of the following body or request would fail.
    want.headBytes = head.size();
    want.keepAlive = r.keepAlive;
    // Tests the name before it is moved out below. With a name given, an empty value is still a
    // value to check, as in the row "an empty Host".
    if (!r.field.empty()) {
        want.value = std::move(r.value);
    }
    return Row{std::move(name), std::move(head), std::move(rest), std::move(r.field), want};
}

// A plain GET of "/" in HTTP/1.1 with `fields` (and Host) before the empty line.
std::string get(std::string_view fields, std::string_view version = "HTTP/1.1") {
    // Each field passed in must bring its own "\r\n", because the last one here is the empty line
    // that ends the head. Host comes first, so get("Host: h\r\n") makes a second Host, and text
    // starting with a blank would fold onto the first. A NUL in `fields` needs a std::string, as
    // in the "a NUL in a value" row: a view made from a plain literal would stop at it.
    return "GET / " + std::string(version) + "\r\nHost: h\r\n" + std::string(fields) + "\r\n";
}

// The count includes the Host that get() writes, so get("Connection: close\r\n") goes with 2. A
// value given without a field name is ignored by accepted.
CompleteHead getOfRoot(std::size_t fields,
                       bool keepAlive = true,
                       std::string field = {},
                       std::string value = {}) {
    // A request with neither a length nor chunks is wanted as a body of length 0, not as one
    // without framing.
    return CompleteHead{"GET", "/", "/", "", 11, fields, byLength(0), keepAlive, field, value};
}

// Takes keepAlive without a default, as HTTP/1.0 rows differ on it. Nothing adds a Host here: the
// bare HTTP/1.0 head is wanted with 0 fields.
CompleteHead get10(std::size_t fields, bool keepAlive) {
    return CompleteHead{"GET", "/", "/", "", 10, fields, byLength(0), keepAlive};
}

// A head of exactly `totalBytes`, most of them in one value, after `before`.
std::string headOf(std::size_t totalBytes, bool finished = true, std::string_view before = "") {
    // Without `before` this is 33 bytes: 16 for the request line, 9 for Host and 8 for "X-Long: ".
    const std::string start = std::string(before) + "GET / HTTP/1.1\r\nHost: h\r\nX-Long: ";
    // An unfinished head stops inside the value, with no line end at all, so its size alone
    // decides between NeedMore and TooLarge.
    const std::string end = finished ? "\r\n\r\n" : "";
    // The filler makes up the difference: 100 bytes in all take 100 - 33 - 4 = 63 letters. The
    // subtraction is unsigned, so totalBytes must be at least the 37 bytes of start and end, plus
    // whatever `before` holds, or it wraps to a huge count.
    return start + std::string(totalBytes - start.size() - end.size(), 'a') + end;
}

// These constants build on one another and are initialised in the order written, so each must stay
// below the ones it uses.
const std::string kEntry = "/api/v1/journal/entry/2020-02-29";
// Left open on purpose of use: a row appends its own fields and the empty line. The Host here is
// already one field, so a row adding Content-Type and Content-Length wants 3.
const std::string kPost = "POST " + kEntry + " HTTP/1.1\r\nHost: h\r\n";
// A whole request of its own, placed after many heads as bytes that must not change the verdict.
// Its date differs from kEntry, so a target taken from here by mistake would not match.
const std::string kHidden = "GET /api/v1/journal/entry/2020-01-01 HTTP/1.1\r\nHost: h\r\n\r\n";
// 21 bytes long, which is 15 in hex. The rows with "Content-Length: 21" and the chunk size in
// kHiddenAsBody rely on that, so a change of length must reach all of them.
const std::string kEntryBody = R"({"date":"2020-02-29"})";
// A chunked body holding kEntryBody, then a request that must never be served.
const std::string kHiddenAsBody = "15\r\n" + kEntryBody + "\r\n0\r\n\r\n" + kHidden;

// Target and path are the same because kEntry has neither a query nor an escape. `fields` counts
// the Host in kPost.
CompleteHead post(std::size_t fields, std::string framing) {
    return CompleteHead{"POST", kEntry, kEntry, "", 11, fields, std::move(framing), true};
}

// Path and query are wanted in different forms: "/a%20b/%41%2fc?%20%zz" gives the path "/a b/A/c",
// with even the escaped slash decoded, while the query stays "%20%zz" as sent, though %zz is no
// valid escape. In a path the same %zz makes the head Malformed. Fields are counted as sent, so
// two Connection lines beside Host make 3, while a folded line adds none.
std::vector<Row> rows() {
    // 2050 + 1 + 2050 makes 4101 bytes, just over 4 KiB (4096), while each part alone stays under
    // it. The crossing therefore happens in the joining of the fold.
    const std::string longJoined = std::string(2050, 'a') + " " + std::string(2050, 'b');
    // Built ahead of the list because its wanted length is replaced below. The two fields are Host
    // and X-Long.
    Row atLimit = accepted(
        "a head of exactly the read limit", headOf(kHeaderReadLimitBytes), kHidden, getOfRoot(2));
    // accepted took this number from the generated head itself, so a head of the wrong size would
    // have agreed with itself. With the limit set here, such a head fails the row.
    atLimit.want.headBytes = kHeaderReadLimitBytes;  // not the generator's word for it
    // Where faults combine, the verdict shows which one wins: "gzip, chunked" alone is
    // NotImplemented, but with a Content-Length before it the head is Malformed. At the size limit
    // a finished head is Complete and an unfinished one TooLarge, as it would need at least one
    // more byte. Rows run in this order on one reader, so a head is often judged right after a
    // refused one.
    return {
        // The request line and its parts.
        accepted(
            "a GET with a query",
            "GET " + kEntry + "?x=1&y=a%20b HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n\r\n",
            kHidden,
            CompleteHead{
                "GET", kEntry + "?x=1&y=a%20b", kEntry, "x=1&y=a%20b", 11, 2, byLength(0), true}),
        accepted("a POST with a length",
                 kPost + "Content-Type: application/json\r\nContent-Length: 21\r\n\r\n",
                 kEntryBody + kHidden,
                 post(3, byLength(21))),
        accepted(
            "a length of zero", kPost + "Content-Length: 0\r\n\r\n", kHidden, post(2, byLength(0))),
        accepted(
            "escapes in the path, not in the query",
            "GET /a%20b/%41%2fc?%20%zz HTTP/1.1\r\nHost: h\r\n\r\n",
            "",
            CompleteHead{
                "GET", "/a%20b/%41%2fc?%20%zz", "/a b/A/c", "%20%zz", 11, 1, byLength(0), true}),
        accepted("obs-text in the path",
                 "GET /caf\xc3\xa9 HTTP/1.1\r\nHost: h\r\n\r\n",
                 "",
                 CompleteHead{"GET", "/caf\xc3\xa9", "/caf\xc3\xa9", "", 11, 1, byLength(0), true}),
        accepted("an absolute-form target",
                 "GET http://h/a?q HTTP/1.1\r\nHost: h\r\n\r\n",
                 "",
                 CompleteHead{"GET", "http://h/a?q", "/a", "q", 11, 1, byLength(0), true}),
        accepted("OPTIONS *",
                 "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n",
                 "",
                 CompleteHead{"OPTIONS", "*", "*", "", 11, 1, byLength(0), true}),
        accepted("CONNECT to an authority",
                 "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n",
                 "",
                 CompleteHead{"CONNECT", "h:443", "", "", 11, 1, byLength(0), true}),
        accepted("a method of its own",
                 "BREW /pot HTTP/1.1\r\nHost: h\r\n\r\n",
                 "",
                 CompleteHead{"BREW", "/pot", "/pot", "", 11, 1, byLength(0), true}),
        refused("a target that is not a path",
                "GET a/b HTTP/1.1\r\nHost: h\r\n\r\n",
                HeadVerdict::Malformed),
        refused(
            "CONNECT to a path", "CONNECT h/x HTTP/1.1\r\nHost: h\r\n\r\n", HeadVerdict::Malformed),
        refused(
            "an escape cut short", "GET /a%2 HTTP/1.1\r\nHost: h\r\n\r\n", HeadVerdict::Malformed),
        refused(
            "a lone percent sign", "GET /a% HTTP/1.1\r\nHost: h\r\n\r\n", HeadVerdict::Malformed),
        refused("an escape that is not hex",
                "GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n",
                HeadVerdict::Malformed),
        refused("an escape with one hex digit",
                "GET /%2g/ HTTP/1.1\r\nHost: h\r\n\r\n",
                HeadVerdict::Malformed),
        refused("a control byte in the target",
                "GET /a\x01 HTTP/1.1\r\nHost: h\r\n\r\n",
                HeadVerdict::Malformed),

        // Versions.
        accepted("HTTP/1.0 without fields", "GET / HTTP/1.0\r\n\r\n", kHidden, get10(0, false)),
        accepted("a later minor version is HTTP/1.1", get("", "HTTP/1.9"), kHidden, getOfRoot(1)),
        refused(
            "a later minor version needs a Host", "GET / HTTP/1.9\r\n\r\n", HeadVerdict::Malformed),
        refused("HTTP/2.0", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", HeadVerdict::BadVersion),
        refused("HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", HeadVerdict::BadVersion),
        refused("a request line without a version",
                "GET " + kEntry + " \r\n\r\n",
                HeadVerdict::Malformed,
                kHidden),
        refused(
            "a lower-case version", "GET / http/1.1\r\nHost: h\r\n\r\n", HeadVerdict::Malformed),

        // Keep-alive: "close" in any Connection field ends the connection; HTTP/1.0 stays
        // open only when asked to.
        accepted("HTTP/1.0 keep-alive",
                 "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
                 kHidden,
                 get10(1, true)),
        accepted("HTTP/1.0 Keep-Alive among other tokens",
                 "GET / HTTP/1.0\r\nConnection: Upgrade,  Keep-Alive\r\n\r\n",
                 kHidden,
                 get10(1, true)),
        accepted("HTTP/1.0 with a token that only contains keep-alive",
                 "GET / HTTP/1.0\r\nConnection: keep-alives\r\n\r\n",
                 kHidden,
                 get10(1, false)),
        accepted("HTTP/1.1 close", get("Connection: close\r\n"), kHidden, getOfRoot(2, false)),
        accepted("HTTP/1.1 CLOSE among other tokens",
                 get("Connection: Upgrade, CLOSE\r\n"),
                 kHidden,
                 getOfRoot(2, false)),
        accepted("HTTP/1.1 with tokens that only contain close",
                 get("Connection: closed, xclose\r\n"),
                 kHidden,
                 getOfRoot(2, true)),
        accepted("close, keep-alive in HTTP/1.1",
                 get("Connection: close, keep-alive\r\n"),
                 kHidden,
                 getOfRoot(2, false)),
        accepted("close, keep-alive in HTTP/1.0",
                 "GET / HTTP/1.0\r\nConnection: close, keep-alive\r\n\r\n",
                 kHidden,
                 get10(1, false)),
        accepted("keep-alive, then close in another field, HTTP/1.1",
                 get("Connection: keep-alive\r\nConnection: close\r\n"),
                 kHidden,
                 getOfRoot(3, false)),
        accepted("keep-alive, then close in another field, HTTP/1.0",
                 "GET / HTTP/1.0\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n",
                 kHidden,
                 get10(2, false)),
        accepted("close, then keep-alive in another field, HTTP/1.0",
                 "GET / HTTP/1.0\r\nConnection: close\r\nconnection: keep-alive\r\n\r\n",
                 kHidden,
                 get10(2, false)),
        accepted("close in a folded Connection field",
                 get("Connection: keep-alive,\r\n close\r\n"),
                 kHidden,
                 getOfRoot(2, false, "Connection", "keep-alive, close")),

        // Obsolete line folding: the lines joined by one space, whatever their length.
        accepted("a folded value",
                 "GET / HTTP/1.1\r\nX-A: a\r\n b\r\n\tc\r\nHost: h\r\n\r\n",
                 kHidden,
                 getOfRoot(2, true, "X-A", "a b c")),
        accepted("blanks around the folds",
                 get("X-A:  a  x \r\n  \t b \t\r\n"),
                 kHidden,
                 getOfRoot(2, true, "X-A", "a  x b")),
        accepted("an empty line in a fold",
                 get("X-A: a\r\n \r\n b\r\n"),
                 kHidden,
                 getOfRoot(2, true, "X-A", "a b")),
        accepted(
            "a folded value past 4 KiB",
            get("X-Long: " + std::string(2050, 'a') + "\r\n " + std::string(2050, 'b') + "\r\n"),
            kHidden,
            getOfRoot(2, true, "X-Long", longJoined)),
        refused("a Host inside a fold is a value",
                "GET / HTTP/1.1\r\nX-A: a\r\n Host: h\r\n\r\n",
                HeadVerdict::Malformed),
        accepted("a Transfer-Encoding inside a fold is a value",
                 kPost + "X-A: a\r\n Transfer-Encoding: chunked\r\nContent-Length: 21\r\n\r\n",
                 kEntryBody,
                 post(3, byLength(21))),
        refused("a fold right after the request line",
                "GET / HTTP/1.1\r\n X-A: a\r\nHost: h\r\n\r\n",
                HeadVerdict::Malformed),

        // Empty lines before the request line are skipped, and counted in the head.
        accepted("empty lines before the request line",
                 "\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n",
                 kHidden,
                 getOfRoot(1)),
        refused("a bare LF before the request line", "\n" + kHidden, HeadVerdict::Malformed),
        refused("a bare CR before the request line", "\r" + kHidden, HeadVerdict::Malformed),

        // The one Host of HTTP/1.1, and its form.
        refused("no Host in HTTP/1.1", "GET / HTTP/1.1\r\n\r\n", HeadVerdict::Malformed),
        refused("two Hosts", get("Host: h\r\n"), HeadVerdict::Malformed),
        refused("two Hosts in HTTP/1.0",
                "GET / HTTP/1.0\r\nHost: h\r\nhost: h\r\n\r\n",
                HeadVerdict::Malformed),
        accepted("HTTP/1.0 with a Host", "GET / HTTP/1.0\r\nHost: h\r\n\r\n", "", get10(1, false)),
        accepted("an IP literal Host",
                 "GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n",
                 "",
                 getOfRoot(1, true, "Host", "[::1]:8080")),
        accepted("a Host with an empty port",
                 "GET / HTTP/1.1\r\nHost: localhost:\r\n\r\n",
                 "",
                 getOfRoot(1)),
        accepted(
            "an empty Host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", "", getOfRoot(1, true, "Host", "")),
        refused("a Host with a space",
                "GET " + kEntry + " HTTP/1.1\r\nHost: local host\r\n\r\n",
                HeadVerdict::Malformed,
                kHidden),
        refused("a Host with a path",
                "GET " + kEntry + " HTTP/1.1\r\nHost: localhost/x\r\n\r\n",
                HeadVerdict::Malformed,
                kHidden),
        refused("a Host with user information",
                "GET " + kEntry + " HTTP/1.1\r\nHost: u@h\r\n\r\n",
                HeadVerdict::Malformed,
                kHidden),
        refused("a Host with a port that is not digits",
                "GET " + kEntry + " HTTP/1.1\r\nHost: h:8o\r\n\r\n",
                HeadVerdict::Malformed,
                kHidden),

        // The body's framing: one length, or chunked alone and last, never both.
        accepted("chunked",
                 kPost + "Transfer-Encoding: chunked\r\n\r\n",
                 kHiddenAsBody,
                 post(2, kChunked)),
        accepted("Chunked in another case",
                 kPost + "Transfer-Encoding: Chunked\r\n\r\n",
                 kHiddenAsBody,
                 post(2, kChunked)),
        accepted("chunked among empty elements",
                 kPost + "Transfer-Encoding: , chunked ,\r\n\r\n",
                 kHiddenAsBody,
                 post(2, kChunked)),
        accepted("chunked in HTTP/1.9",
                 "POST " + kEntry + " HTTP/1.9\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n",
                 kHiddenAsBody,
                 post(2, kChunked)),
        refused("Transfer-Encoding in HTTP/1.0",
                "POST " + kEntry + " HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n",
                HeadVerdict::Malformed,
                kHiddenAsBody),
        refused("chunked with a length",
                kPost + "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n",
                HeadVerdict::Malformed,
                kHiddenAsBody),
        refused("a length, then chunked",
                kPost + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n",
                HeadVerdict::Malformed,
                kHiddenAsBody),
        refused("identity with a length",
                kPost + "Transfer-Encoding: identity\r\nContent-Length: " +
                    std::to_string(kHidden.size()) + "\r\n\r\n",
                HeadVerdict::Malformed,
                kHidden),
        refused("a length before gzip, chunked",
                kPost + "Content-Length: 4\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
                HeadVerdict::Malformed,
                kHiddenAsBody),
        refused("a quoted coding",
                kPost + "Transfer-Encoding: \"chunked\"\r\n\r\n",
                HeadVerdict::Malformed,
                kHiddenAsBody),
        refused("a parameter on chunked",
                kPost + "Transfer-Encoding: chunked;q=1\r\n\r\n",
                HeadVerdict::Malformed,
                kHiddenAsBody),
        refused("xchunked",
                kPost + "Transfer-Encoding: xchunked\r\n\r\n",
                HeadVerdict::Malformed,
                kHiddenAsBody),
        refused("gzip alone",
                kPost + "Transfer-Encoding: gzip\r\n\r\n",
                HeadVerdict::Malformed,
                kHiddenAsBody),
        refused("identity alone",
                kPost + "Transfer-Encoding: identity\r\n\r\n",
                HeadVerdict::Malformed,
                kHiddenAsBody),
        refused("only empty elements",
                kPost + "Transfer-Encoding: , ,\r\n\r\n",
                HeadVerdict::Malformed,
                kHiddenAsBody),
        refused("chunked not last",
                kPost + "Transfer-Encoding: chunked, gzip\r\n\r\n",
                HeadVerdict::Malformed,
                kHiddenAsBody),
        refused("chunked twice in one field",
                kPost + "Transfer-Encoding: chunked, chunked\r\n\r\n",
                HeadVerdict::Malformed,
                kHiddenAsBody),
        refused("chunked twice in two fields",
                kPost + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
                HeadVerdict::Malformed,
                kHiddenAsBody),
        refused("gzip, chunked",
                kPost + "Transfer-Encoding: gzip, chunked\r\n\r\n",
                HeadVerdict::NotImplemented,
                kHiddenAsBody),
        refused("gzip and chunked in two fields",
                kPost + "Transfer-Encoding: gzip\r\ntransfer-encoding: CHUNKED\r\n\r\n",
                HeadVerdict::NotImplemented,
                kHiddenAsBody),
        refused("two different lengths",
                kPost + "Content-Length: 4\r\nContent-Length: 21\r\n\r\n",
                HeadVerdict::Malformed,
                kEntryBody),
        refused("two lengths in one field",
                kPost + "Content-Length: 4, 21\r\n\r\n",
                HeadVerdict::Malformed,
                kEntryBody),
        refused("a negative length", kPost + "Content-Length: -1\r\n\r\n", HeadVerdict::Malformed),
        refused("a hex length",
                kPost + "Content-Length: 0x15\r\n\r\n",
                HeadVerdict::Malformed,
                kEntryBody),

        // Bytes a head may not hold.
        refused("bare LF line ends in the head",
                "GET " + kEntry + " HTTP/1.1\nHost: h\n\n",
                HeadVerdict::Malformed,
                kHidden),
        refused(
            "a bare LF ending the head", "GET / HTTP/1.1\r\nHost: h\r\n\n", HeadVerdict::Malformed),
        refused("a bare CR in the head",
                "GET " + kEntry + " HTTP/1.1\r\nHost: h\rX: y\r\n\r\n",
                HeadVerdict::Malformed,
                kHidden),
        refused("a NUL in a value", get("X-A: a\0b\r\n"s), HeadVerdict::Malformed),
        refused("a control byte in a value", get("X-A: a\x1f\r\n"), HeadVerdict::Malformed),
        accepted("a tab and obs-text in a value",
                 get("X-A: a\tcaf\xc3\xa9\x80\xff\r\n"),
                 "",
                 getOfRoot(2, true, "X-A", "a\tcaf\xc3\xa9\x80\xff")),
        refused("a space before the colon", get("X-A : a\r\n"), HeadVerdict::Malformed),
        refused("a line without a colon", get("X-A\r\n"), HeadVerdict::Malformed),

        // Heads that are not there yet, and the limit on their size: the read limit, empty
        // lines before the request line included, holds a head; one byte more is too large.
        refused("one byte short", "GET / HTTP/1.1\r\nHost: h\r\n\r", HeadVerdict::NeedMore),
        refused("only empty lines", "\r\n\r\n", HeadVerdict::NeedMore),
        atLimit,
        refused("a head one byte over the read limit",
                headOf(kHeaderReadLimitBytes + 1),
                HeadVerdict::TooLarge),
        refused("empty lines count toward the read limit",
                headOf(kHeaderReadLimitBytes + 1, true, "\r\n"),
                HeadVerdict::TooLarge),
        refused("an unfinished head one byte under the read limit",
                headOf(kHeaderReadLimitBytes - 1, false),
                HeadVerdict::NeedMore),
        refused("an unfinished head at the read limit",
                headOf(kHeaderReadLimitBytes, false),
                HeadVerdict::TooLarge),
    };
}

// Bytes after the head are in view from the first read here, so this is the feed that shows
// whether they affect the verdict or the head's length.
HeadVerdict whole(RequestReader& reader, std::string_view bytes) {
    reader.reset();
    return reader.readHead(bytes);
}

// The first `n` bytes arrive, then the rest.
HeadVerdict inTwo(RequestReader& reader, std::string_view bytes, std::size_t n) {
    // Drops what the last feed left behind, including a verdict already reached.
    reader.reset();
    const HeadVerdict first = reader.readHead(bytes.substr(0, n));
    // The second read passes everything from the start, not just the new bytes. A verdict reached
    // on the first piece stands and the rest is not offered, so a reader that judged too early is
    // caught by the comparison.
    return first == HeadVerdict::NeedMore ? reader.readHead(bytes) : first;
}

// For an accepted row the reads should end at n equal to the head's size, before a byte of the
// rest is seen. Empty input would give NeedMore without a read.
HeadVerdict byteByByte(RequestReader& reader, std::string_view bytes) {
    reader.reset();
    HeadVerdict verdict = HeadVerdict::NeedMore;
    // Each pass offers a prefix one byte longer than the last and stops at the first verdict other
    // than NeedMore. That makes the earliest verdict the one compared.
    for (std::size_t n = 1; n <= bytes.size() && verdict == HeadVerdict::NeedMore; ++n) {
        verdict = reader.readHead(bytes.substr(0, n));
    }
    return verdict;
}

// Every split of a row up to 64 KiB; of the heads near the read limit, the splits near their
// ends and one in each 64 KiB, as every split of a megabyte would take minutes.
std::vector<std::size_t> splitsOf(std::size_t size) {
    // A row of 100000 bytes is over this size and gets 129 splits: 1 to 64, then 65536, then 99936
    // to 99999.
    constexpr std::size_t kEverySplitBytes = 64 * 1024;
    constexpr std::size_t kEdge = 64;
    std::vector<std::size_t> at;
    // Runs from 1 to size - 1, so both pieces hold at least one byte. A size of 0 or 1 gives no
    // splits.
    for (std::size_t n = 1; n < size; ++n) {
        // The size test comes first: for a short row it settles the condition, so size - kEdge is
        // not computed where it could wrap below zero.
        if (size <= kEverySplitBytes || n <= kEdge || n >= size - kEdge ||
            n % kEverySplitBytes == 0) {
            at.push_back(n);
        }
    }
    return at;
}

// One reader serves every row, reset between feeds as a connection resets its own between
// requests, so that nothing one head leaves behind may change the next one's verdict.
TEST(RequestReader, JudgesEachHeadTheSameHoweverItsBytesArrive) {
    RequestReader reader;
    for (const Row& row : rows()) {
        // Adds the row's name to each failure reported in this pass of the loop, the only clue to
        // which row it was.
        SCOPED_TRACE(row.name);
        const std::string bytes = row.head + row.rest;
        // The inner call runs before the body of outcomeOf, so the reader has judged the bytes by
        // the time its head is read.
        EXPECT_EQ(outcomeOf(reader, whole(reader, bytes), row.field), row.want) << "whole";
        for (const std::size_t n : splitsOf(bytes.size())) {
            const Outcome got = outcomeOf(reader, inTwo(reader, bytes, n), row.field);
            // Compared by hand so that the loop can stop at the first bad split. An EXPECT_EQ here
            // would report a broken row once for each of its splits.
            if (got != row.want) {
                ADD_FAILURE() << "in two pieces, the first of " << n << " bytes: " << got
                              << "\n  instead of " << row.want;
                // Leaves only the loop over splits. ADD_FAILURE does not end the test, so the byte
                // by byte check and the remaining rows still run.
                break;
            }
        }
        EXPECT_EQ(outcomeOf(reader, byteByByte(reader, bytes), row.field), row.want)
            << "byte by byte";
    }
}

}  // namespace
}  // namespace platform::http
