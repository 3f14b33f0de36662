#include "platform/http/server/answer.hpp"

#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/headers.hpp"
#include "platform/http/response_writer.hpp"

namespace platform::http {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// An answer taken apart by the rules a client applies, so that each test checks what goes on
// the wire rather than how the writer builds it.
struct Wire {
    std::string statusLine;
    Fields fields;
    std::string body;
    bool wellFormed = false;  // every line ends in CRLF and holds no other CR or LF

    std::vector<std::string> values(std::string_view name) const {
        std::vector<std::string> found;
        for (const auto& [n, v] : fields) {
            if (EqualFold(n, name)) {
                found.push_back(v);
            }
        }
        return found;
    }
};

Wire parse(std::string_view answer) {
    Wire w;
    const auto end = answer.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        return w;
    }
    w.body = std::string(answer.substr(end + 4));
    std::string_view head = answer.substr(0, end + 2);
    bool first = true;
    w.wellFormed = true;
    while (!head.empty()) {
        const auto eol = head.find("\r\n");
        const std::string_view line = head.substr(0, eol);
        head.remove_prefix(eol + 2);
        if (line.find_first_of("\r\n") != std::string_view::npos) {
            w.wellFormed = false;
        }
        if (first) {
            w.statusLine = std::string(line);
            first = false;
            continue;
        }
        const auto colon = line.find(": ");
        if (colon == std::string_view::npos) {
            w.wellFormed = false;
            continue;
        }
        w.fields.emplace_back(std::string(line.substr(0, colon)),
                              std::string(line.substr(colon + 2)));
    }
    return w;
}

// The date as a loop has it, read anew for each answer.
HttpDate dates;

std::string answer(const ResponseWriter& w, AnswerForm form = {}) {
    std::string out;
    AppendAnswer(out, w, form, dates.now());
    return out;
}

bool isHttpDate(const std::string& value) {
    static const std::regex kDate(
        "(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] "
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
        "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT");
    return std::regex_match(value, kDate);
}

// A length that disagrees with the body would let the client read the next answer as body
// or wait for bytes that never come; the true one goes out exactly once.
TEST(Answer, SendsExactlyOneTrueContentLength) {
    struct Case {
        const char* name;
        Fields handlerFields;
        std::string body;
        Fields expected;
    };
    const Case cases[] = {
        {"none set", {{"X-A", "1"}}, "abc", {{"X-A", "1"}, {"Content-Length", "3"}}},
        {"too large", {{"Content-Length", "99"}}, "abc", {{"Content-Length", "3"}}},
        {"too small", {{"Content-Length", "1"}}, "abc", {{"Content-Length", "3"}}},
        {"not a number", {{"Content-Length", "three"}}, "abc", {{"Content-Length", "3"}}},
        {"right one kept where set, name as given",
         {{"content-length", "3"}, {"X-A", "1"}},
         "abc",
         {{"content-length", "3"}, {"X-A", "1"}}},
        {"right one twice",
         {{"Content-Length", "3"}, {"Content-Length", "3"}},
         "abc",
         {{"Content-Length", "3"}}},
        {"right then wrong",
         {{"Content-Length", "3"}, {"Content-Length", "4"}},
         "abc",
         {{"Content-Length", "3"}}},
        {"wrong then right",
         {{"X-A", "1"}, {"Content-Length", "7"}},
         "abc",
         {{"X-A", "1"}, {"Content-Length", "3"}}},
        {"empty body, wrong length", {{"Content-Length", "5"}}, "", {{"Content-Length", "0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResponseWriter w;
        w.header().set("Date", "Mon, 02 Jan 2006 15:04:05 GMT");
        for (const auto& [name, value] : c.handlerFields) {
            w.header().add(name, value);
        }
        w.write(c.body);
        const Wire got = parse(answer(w));
        ASSERT_TRUE(got.wellFormed);
        Fields expected{{"Date", "Mon, 02 Jan 2006 15:04:05 GMT"}};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(got.fields, expected);
        EXPECT_EQ(got.body, c.body);
    }
}

// 1xx, 204 and 304 answers end at their blank line (RFC 9112 6.3): a length or body bytes
// there would be read as the start of the next answer.
TEST(Answer, NoBodyAndNoLengthWhereTheStatusForbidsOne) {
    struct Case {
        int status;
        bool hasBody;
    };
    const Case cases[] = {
        {100, false},
        {101, false},
        {103, false},
        {204, false},
        {304, false},
        {200, true},
        {205, true},
        {404, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ResponseWriter w;
        w.writeHeader(c.status);
        w.header().set("Content-Length", "4");
        w.write("data");
        const Wire got = parse(answer(w));
        ASSERT_TRUE(got.wellFormed);
        EXPECT_EQ(got.statusLine.substr(0, 13), "HTTP/1.1 " + std::to_string(c.status) + " ");
        EXPECT_EQ(got.values("Date").size(), 1u);
        if (c.hasBody) {
            EXPECT_EQ(got.values("Content-Length"), std::vector<std::string>{"4"});
            EXPECT_EQ(got.body, "data");
        } else {
            EXPECT_TRUE(got.values("Content-Length").empty());
            EXPECT_EQ(got.body, "");
        }
    }
}

// A handler that copies client input into a header must not be able to start a field or
// end the head: every CR and LF in a value goes out as a space.
TEST(Answer, LineBreaksInAValueBecomeSpaces) {
    struct Case {
        const char* name;
        std::string_view value;
        std::string_view sent;
    };
    const Case cases[] = {
        {"CRLF field", "a\r\nSet-Cookie: evil", "a  Set-Cookie: evil"},
        {"bare LF field", "a\nSet-Cookie: evil", "a Set-Cookie: evil"},
        {"bare CR", "a\rb", "a b"},
        {"end of head", "a\r\n\r\nHTTP/1.1 200 OK", "a    HTTP/1.1 200 OK"},
        {"breaks only", "\r\n", "  "},
        {"clean", "a b\tc", "a b\tc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResponseWriter w;
        w.header().set("X-Echo", c.value);
        w.write("ok");
        const Wire got = parse(answer(w));
        ASSERT_TRUE(got.wellFormed);
        EXPECT_EQ(got.values("X-Echo"), std::vector<std::string>{std::string(c.sent)});
        EXPECT_TRUE(got.values("Set-Cookie").empty());
        EXPECT_EQ(got.fields.size(), 3u);  // X-Echo, Date, Content-Length
        EXPECT_EQ(got.body, "ok");
    }
}

// A HEAD answer announces the length a GET would get (RFC 9110 9.3.2) but sends no body.
TEST(Answer, HeadAnswerCarriesTheBodyLengthButNoBody) {
    struct Case {
        const char* name;
        int status;
        std::string_view handlerLength;  // empty: none set
        std::string_view body;
        std::vector<std::string> lengths;
    };
    const Case cases[] = {
        {"length added", 200, "", "hello", {"5"}},
        {"right length kept", 200, "5", "hello", {"5"}},
        {"wrong length replaced", 200, "0", "hello", {"5"}},
        {"empty body", 200, "", "", {"0"}},
        {"no content", 204, "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResponseWriter w;
        w.writeHeader(c.status);
        if (!c.handlerLength.empty()) {
            w.header().set("Content-Length", c.handlerLength);
        }
        w.write(c.body);
        const std::string out = answer(w, {.versionMinor = 1, .headOnly = true});
        EXPECT_TRUE(out.ends_with("\r\n\r\n"));
        const Wire got = parse(out);
        ASSERT_TRUE(got.wellFormed);
        EXPECT_EQ(got.values("Content-Length"), c.lengths);
        EXPECT_EQ(got.body, "");
    }
}

// An HTTP/1.0 client gets its own version back, as it may not understand 1.1; every later
// minor version gets 1.1, the highest this server speaks. A status without a known reason
// phrase still gets one, since some clients refuse an empty reason.
TEST(Answer, StatusLineCarriesVersionCodeAndReason) {
    struct Case {
        unsigned versionMinor;
        int status;  // 0: none written
        std::string_view line;
    };
    const Case cases[] = {
        {1, 0, "HTTP/1.1 200 OK"},
        {0, 0, "HTTP/1.0 200 OK"},
        {0, 404, "HTTP/1.0 404 Not Found"},
        {1, 404, "HTTP/1.1 404 Not Found"},
        {2, 201, "HTTP/1.1 201 Created"},
        {1, 299, "HTTP/1.1 299 status code 299"},
        {0, 599, "HTTP/1.0 599 status code 599"},
        {1, 103, "HTTP/1.1 103 status code 103"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.versionMinor << " " << c.status);
        ResponseWriter w;
        if (c.status != 0) {
            w.writeHeader(c.status);
        }
        const Wire got = parse(answer(w, {.versionMinor = c.versionMinor}));
        ASSERT_TRUE(got.wellFormed);
        EXPECT_EQ(got.statusLine, c.line);
    }
}

TEST(Answer, StatusTextNamesKnownCodesOnly) {
    struct Case {
        int status;
        std::string_view text;
    };
    const Case cases[] = {
        {200, "OK"},
        {304, "Not Modified"},
        {400, "Bad Request"},
        {431, "Request Header Fields Too Large"},
        {505, "HTTP Version Not Supported"},
        {0, ""},
        {299, ""},
        {-200, ""},
        {1000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(StatusText(c.status), c.text);
    }
}

// Every answer needs a Date (RFC 9110 6.6.1); a handler's own one wins, and is not doubled.
TEST(Answer, DateAddedUnlessTheHandlerSetOne) {
    ResponseWriter plain;
    const Wire added = parse(answer(plain));
    ASSERT_EQ(added.values("Date").size(), 1u);
    EXPECT_TRUE(isHttpDate(added.values("Date")[0])) << added.values("Date")[0];

    ResponseWriter own;
    own.header().set("date", "Sun, 06 Nov 1994 08:49:37 GMT");
    const Wire kept = parse(answer(own));
    EXPECT_EQ(kept.fields,
              (Fields{{"date", "Sun, 06 Nov 1994 08:49:37 GMT"}, {"Content-Length", "0"}}));
}

// Handler fields go out in the order set, after the status line and before the added ones;
// the answer is appended, so pipelined answers can share one buffer.
TEST(Answer, AppendsHandlerFieldsInOrderAfterWhatIsThere) {
    ResponseWriter w;
    w.header().add("X-B", "2");
    w.header().add("X-A", "1");
    w.header().add("x-b", "3");
    w.writeHeader(201);
    w.write("body");
    std::string out = "previous answer";
    AppendAnswer(out, w, {}, dates.now());
    ASSERT_TRUE(out.starts_with("previous answer"));
    const Wire got = parse(std::string_view(out).substr(15));
    ASSERT_TRUE(got.wellFormed);
    EXPECT_EQ(got.statusLine, "HTTP/1.1 201 Created");
    ASSERT_EQ(got.fields.size(), 5u);
    EXPECT_EQ(got.fields[0], (std::pair<std::string, std::string>{"X-B", "2"}));
    EXPECT_EQ(got.fields[1], (std::pair<std::string, std::string>{"X-A", "1"}));
    EXPECT_EQ(got.fields[2], (std::pair<std::string, std::string>{"x-b", "3"}));
    EXPECT_EQ(got.fields[3].first, "Date");
    EXPECT_EQ(got.fields[4], (std::pair<std::string, std::string>{"Content-Length", "4"}));
    EXPECT_EQ(got.body, "body");
}

// The server's refusal is a complete answer on its own and ends the connection, since the
// request it answers may not have been read to its end.
TEST(Answer, RefusalIsAPlainTextAnswerThatClosesTheConnection) {
    const int statuses[] = {400, 408, 413, 414, 431, 501, 505};
    for (const int status : statuses) {
        SCOPED_TRACE(status);
        std::string out;
        AppendRefusal(out, status, dates.now());
        const Wire got = parse(out);
        ASSERT_TRUE(got.wellFormed);
        const std::string code = std::to_string(status);
        const std::string reason(StatusText(status));
        ASSERT_FALSE(reason.empty());
        EXPECT_EQ(got.statusLine, "HTTP/1.1 " + code + " " + reason);
        EXPECT_EQ(got.body, code + " " + reason);
        EXPECT_EQ(got.values("Content-Length"),
                  std::vector<std::string>{std::to_string(got.body.size())});
        EXPECT_EQ(got.values("Connection"), std::vector<std::string>{"close"});
        ASSERT_EQ(got.values("Content-Type").size(), 1u);
        EXPECT_TRUE(got.values("Content-Type")[0].starts_with("text/plain"));
        ASSERT_EQ(got.values("Date").size(), 1u);
        EXPECT_TRUE(isHttpDate(got.values("Date")[0])) << got.values("Date")[0];
    }
}

}  // namespace
}  // namespace platform::http
