#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/reliability/stack.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/printable.hpp"

// Requests framed in ways a proxy in front could read differently. Each refusal comes before
// the handler (no access line), closes the connection, and the bytes that would make a second
// request are never served.
namespace reliability {
namespace {

using test_support::Client;
using test_support::Printable;

using namespace std::chrono_literals;

const std::string kPost = "POST /api/v1/journal/entry/2020-02-29 HTTP/1.1\r\nHost: h\r\n";
const std::string kHiddenTarget = "/api/v1/journal/entry/2020-01-01";
const std::string kHidden = "GET " + kHiddenTarget + " HTTP/1.1\r\nHost: h\r\n\r\n";
const std::string kHiddenLine = "GET " + kHiddenTarget + " GetJournalEntryForDate";
const std::string kEntryBody = R"({"date":"2020-02-29"})";

// A chunked body holding kEntryBody, then the hidden request.
std::string chunkedEntryThenHidden() {
    return "15\r\n" + kEntryBody + "\r\n0\r\n\r\n" + kHidden;
}

struct Case {
    const char* name;
    std::string request;
    int status;
    std::string body;  // the answer's body
    bool routed;       // whether the request itself reached the handler
};

// RequestReader's own table holds the verdict of every ambiguous framing, whole, split and byte
// by byte. What only a socket shows is what the connection does with a refusal: one request
// for each way a refusal comes about (a framing refused after the whole head, a transfer
// coding not decoded, a well-framed head with a bad Host, a head refused on the byte that
// breaks it, a body the handler fails to read), each with a request hidden behind it.
std::vector<Case> refusals() {
    const std::string hiddenAsBody = chunkedEntryThenHidden();
    return {
        {"chunked with a length",
         kPost + "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n" + hiddenAsBody,
         400,
         "400 Bad Request",
         false},
        {"gzip, chunked",
         kPost + "Transfer-Encoding: gzip, chunked\r\n\r\n" + hiddenAsBody,
         501,
         "501 Not Implemented",
         false},
        {"a Host with user information",
         "GET /api/v1/journal/entry/2020-02-29 HTTP/1.1\r\nHost: u@h\r\n\r\n" + kHidden,
         400,
         "400 Bad Request",
         false},
        {"bare LF line ends in the head",
         "GET /api/v1/journal/entry/2020-02-29 HTTP/1.1\nHost: h\n\n" + kHidden,
         400,
         "400 Bad Request",
         false},
        // The body is the handler's to read: the failure is its answer, after the access line.
        {"bare LF chunk lines",
         kPost + "Transfer-Encoding: chunked\r\n\r\n15\n" + kEntryBody + "\n0\n\n" + kHidden,
         400,
         "\"http: malformed request body\"\n",
         true},
        // The entry is complete before the bad byte: the handler answers, and the connection
        // closes when what is left of the body cannot be read past it.
        {"a bare LF after chunk data",
         kPost + "Transfer-Encoding: chunked\r\n\r\n15\r\n" + kEntryBody + "\n0\r\n\r\n" + kHidden,
         501,
         kWriteAnswer,
         true},
        {"a bare LF in a trailer",
         kPost + "Transfer-Encoding: chunked\r\n\r\n15\r\n" + kEntryBody + "\r\n0\r\nX: y\n\r\n" +
             kHidden,
         501,
         kWriteAnswer,
         true},
    };
}

class Smuggling : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(stack_.listenError()) << stack_.listenError().message(); }

    LogCapture log_;
    Stack stack_;
};

// Sent whole and byte by byte, each refusal is the same, closes the connection, and the hidden
// request never reaches the handler.
TEST_F(Smuggling, RefusesAmbiguousFramingAndNeverServesTheHiddenRequest) {
    std::size_t routed = 0;
    for (const Case& c : refusals()) {
        for (const bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bytewise ? ", byte by byte" : ", whole"));
            Client client(stack_.port());
            ASSERT_TRUE(client.connected());
            const auto start = std::chrono::steady_clock::now();
            if (bytewise) {
                // A refused request may be cut short by the server: a failed send is expected.
                for (const char b : c.request) {
                    if (!client.send(std::string_view(&b, 1))) {
                        break;
                    }
                    std::this_thread::sleep_for(50us);
                }
            } else {
                client.send(c.request);
            }
            const auto a = client.read();
            const auto took =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
            ASSERT_TRUE(a);
            std::printf("[ refusal ] %s%s: %d after %.2f ms\n",
                        c.name,
                        bytewise ? " (byte by byte)" : "",
                        a->status,
                        took.count());
            EXPECT_EQ(a->status, c.status);
            EXPECT_EQ(a->body, c.body);
            EXPECT_EQ(a->header("Connection"), "close");
            EXPECT_TRUE(a->header("Date"));
            EXPECT_TRUE(client.closedByServer());
            routed += c.routed ? 1 : 0;
        }
    }
    const auto lines = log_.accessLines();
    EXPECT_EQ(lines.count(kHiddenLine), 0u) << "a hidden request was served";
    EXPECT_EQ(log_.accessLineCount(), routed);
}

// Empty lines before a request line are skipped (RFC 9112 2.2), at the start of a connection
// and between kept-alive requests, as some clients send a CRLF after a body.
TEST_F(Smuggling, SkipsEmptyLinesBeforeARequest) {
    Client client(stack_.port());
    ASSERT_TRUE(client.send("\r\n\r\n" + kHidden + kPost +
                            "Content-Length: " + std::to_string(kEntryBody.size()) + "\r\n\r\n" +
                            kEntryBody + "\r\n" + kHidden));
    for (const std::string& expected : {kGetAnswer, kWriteAnswer, kGetAnswer}) {
        const auto a = client.read();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->body, expected);
    }
    EXPECT_EQ(log_.accessLines(),
              (std::map<std::string, std::size_t>{{kHiddenLine, 2}, {kWriteLine, 1}}));
}

// What stays accepted: the codings' case, empty list elements, chunk extensions and trailers,
// and Host values of every form (an IP literal, an empty port, none at all).
TEST_F(Smuggling, ServesWellFramedRequests) {
    const std::string chunks = "6;name=value;quoted=\"a \\\" b\"\r\n{\"date\r\n" +
                               std::string("f ; x\r\n\":\"2020-02-29\"}\r\n") +
                               "0\r\nTrailer-Field: yes\r\n\r\n";
    const std::string requests[] = {
        kPost + "Transfer-Encoding: Chunked\r\n\r\n" + chunks,
        kPost + "Transfer-Encoding: , chunked ,\r\n\r\n" + chunks,
        "POST /api/v1/journal/entry/2020-02-29 HTTP/1.1\r\nHost: [::1]:8080\r\nContent-Length: " +
            std::to_string(kEntryBody.size()) + "\r\n\r\n" + kEntryBody,
        "POST /api/v1/journal/entry/2020-02-29 HTTP/1.1\r\nHost: localhost:\r\nContent-Length: " +
            std::to_string(kEntryBody.size()) + "\r\n\r\n" + kEntryBody,
        "POST /api/v1/journal/entry/2020-02-29 HTTP/1.1\r\nHost:\r\nContent-Length: " +
            std::to_string(kEntryBody.size()) + "\r\n\r\n" + kEntryBody,
    };
    Client client(stack_.port());
    for (const std::string& request : requests) {
        SCOPED_TRACE(Printable(request));
        ASSERT_TRUE(client.send(request));
        const auto a = client.read();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 501);
        EXPECT_EQ(a->body, kWriteAnswer);
    }
    EXPECT_EQ(log_.accessLines(), (std::map<std::string, std::size_t>{{kWriteLine, 5}}));
}

}  // namespace
}  // namespace reliability
