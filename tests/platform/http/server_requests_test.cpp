/*
 * Sends raw request text to a live server and checks the parsed answer, with the handler's
 * "|"-separated description showing what the server made of the head. The HttpServer fixture
 * starts a server for each test and sets handlerCalls back to 0, so a count of 0 at the end proves
 * that the handler did not run. Tests that need one answer use roundTrip, which opens its own
 * connection. Those that also check that the server hangs up keep a Client of their own, since
 * closing can be seen just on the connection that got the answer.
 */
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "platform/http/wire/limits.hpp"
#include "tests/platform/http/test_server.hpp"

// Request heads over loopback: the header limit, versions, targets, and what is refused
// before the handler.
namespace platform::http {
namespace {

using server_testing::handlerCalls;
using server_testing::HttpServer;
using test_support::Client;

// The size counts the whole head, from the request line to the closing blank line. The fixed start
// takes 37 bytes and the two final CRLFs take 4, so a total of 100 leaves 59 bytes of 'a'. A total
// below 41 would wrap the unsigned subtraction.
std::string requestWithHeaderOf(std::size_t totalBytes) {
    const std::string start = "GET /info HTTP/1.1\r\nHost: x\r\nX-Long: ";
    return start + std::string(totalBytes - start.size() - 4, 'a') + "\r\n\r\n";
}

TEST_F(HttpServer, HeaderLimitAnswers431AndClosesThenServesOn) {
    struct Case {
        std::size_t totalBytes;
        int status;
    };
    // The two sizes are one byte apart, which pins the limit as inclusive: a head of exactly the
    // limit is served.
    for (const Case c : {Case{kHeaderReadLimitBytes, 200}, Case{kHeaderReadLimitBytes + 1, 431}}) {
        SCOPED_TRACE(c.totalBytes);
        Client client(port());
        client.send(requestWithHeaderOf(c.totalBytes));
        const auto r = client.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        if (c.status == 431) {
            EXPECT_EQ(r->statusLine, "HTTP/1.1 431 Request Header Fields Too Large");
            EXPECT_EQ(r->body, "431 Request Header Fields Too Large");
            EXPECT_EQ(r->header("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(r->header("Connection"), "close");
            EXPECT_TRUE(client.closedByServer());
        }
    }
    // A new connection, so this shows that refusing one client left the server running.
    const auto next = roundTrip("GET /info HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
}

// The handler's text ends with the field count and the X-Long size: Host and X-Long make 2, and
// 100 * 1024 is 102400.
TEST_F(HttpServer, AcceptsOneHundredKilobyteHeaderLine) {
    const auto r = roundTrip(
        "GET /info HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(100 * 1024, 'v') + "\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body.ends_with("|2|102400")) << r->body;
}

// A folded value is taken as its lines joined by one space, however long: the header limit
// is the only size limit on a value, folded or not.
TEST_F(HttpServer, ServesFoldedValuesUpToTheHeaderLimit) {
    // A thousand lines of 900 bytes with 999 folds between them. Each fold becomes one space, so
    // the joined value has 900000 + 999 = 900999 bytes.
    std::string manyFolds;
    for (int i = 0; i < 1000; ++i) {
        manyFolds.append(i == 0 ? "" : "\r\n\t").append(900, 'v');
    }
    struct Case {
        std::string name;
        std::string value;  // as sent, after "X-Long:"
        std::size_t joinedBytes;
    };
    // The first value joins to 2050 + 1 + 2050 = 4101 bytes. The second becomes "ab cd ef", 8
    // bytes: blanks on both sides of a fold go, and the empty line adds no second space.
    const Case cases[] = {
        {"one fold in a 4 KiB value",
         " " + std::string(2050, 'a') + "\r\n " + std::string(2050, 'b'),
         4101},
        {"blanks around folds, an empty line", " ab \t\r\n \t cd\r\n\t\r\n ef", 8},
        {"the value begins on the next line", "\r\n abc", 3},
        {"a thousand folds in 900 KB", manyFolds, 900999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = roundTrip("GET /info HTTP/1.1\r\nHost: x\r\nX-Long:" + c.value +
                                 "\r\nX-After: 1\r\n\r\n");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        // Three fields are Host, X-Long and X-After; the last shows that parsing found the true
        // end of the folded value.
        EXPECT_TRUE(r->body.ends_with("|3|" + std::to_string(c.joinedBytes))) << r->body;
    }
}

TEST_F(HttpServer, ServesALaterHttp1MinorVersionAsHttp11) {
    const auto r = roundTrip("GET /info HTTP/1.2\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK");
}

TEST_F(HttpServer, AnswersOptionsStarItself) {
    const auto r = roundTrip("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(r->header("Content-Length"), "0");
    EXPECT_TRUE(r->header("Date"));
    EXPECT_EQ(handlerCalls, 0);
}

TEST_F(HttpServer, SplitsAndDecodesTargets) {
    struct Case {
        std::string target, path, query;
    };
    // The path is percent-decoded, "%2F" included, while the query stays as sent. A target in
    // absolute form loses its scheme and host, and one with nothing after the host gives an empty
    // path.
    for (const Case& tc : {Case{"/a%20b/c?x=%41&y", "/a b/c", "x=%41&y"},
                           Case{"/plain", "/plain", ""},
                           Case{"http://example.com/p%2Fq?z=1", "/p/q", "z=1"},
                           Case{"http://example.com", "", ""}}) {
        SCOPED_TRACE(tc.target);
        const auto r = roundTrip("GET " + tc.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->body.starts_with("GET|" + tc.target + "|" + tc.path + "|" + tc.query + "|"))
            << r->body;
    }
}

TEST_F(HttpServer, WarnsAboutASemicolonInTheQuery) {
    const auto r = roundTrip("GET /info?a=1;b=2 HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    const auto line = log_.waitFor("semicolon");
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("\"a=1;b=2\""), std::string::npos) << *line;
}

TEST_F(HttpServer, RefusesMalformedRequestsBeforeTheHandler) {
    using namespace std::string_literals;
    struct Case {
        std::string request;
        int status;
    };
    // The "s" suffix on the request with a NUL keeps its full length; a plain literal would be cut
    // at the NUL. A version that cannot be parsed, such as "1.x", gets 400, while a well-formed
    // one with another major number gets 505.
    const Case cases[] = {
        {"GARBAGE\r\n\r\n", 400},
        {"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET /a%2 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET /a\x01z HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET /a\0z HTTP/1.1\r\nHost: x\r\n\r\n"s, 400},
        {"G\x01T / HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET foo HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: x\r\nNo colon\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: x\r\nX: a\x01z\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n", 400},
        {"GET / HTTP/1.x\r\nHost: x\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\nHost: x\r\n\r\n", 505},
        {"GET / HTTP/0.9\r\nHost: x\r\n\r\n", 505},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(::testing::PrintToString(tc.request));
        Client c(port());
        c.send(tc.request);
        const auto r = c.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, tc.status);
        // Nine characters cover "HTTP/1.1 ", so the body must equal the status code and reason.
        EXPECT_EQ(r->body, r->statusLine.substr(9));
        EXPECT_EQ(r->header("Connection"), "close");
        EXPECT_TRUE(c.closedByServer());
    }
    EXPECT_EQ(handlerCalls, 0);
}

}  // namespace
}  // namespace platform::http
