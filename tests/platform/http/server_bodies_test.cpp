#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/platform/http/test_server.hpp"

// Request bodies over loopback: 100 Continue, chunked framing, and a body the handler left
// unread.
namespace platform::http {
namespace {

using server_testing::HttpServer;
using test_support::Client;

TEST_F(HttpServer, SendsContinueWhenTheHandlerReadsTheBody) {
    Client c(port());
    c.send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    const auto interim = c.read();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->statusLine, "HTTP/1.1 100 Continue");
    EXPECT_EQ(interim->head, "");
    c.send("hello");
    const auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello");
}

TEST_F(HttpServer, StreamsAChunkedBodyToTheHandler) {
    Client c(port());
    c.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel");
    c.send("lo\r\n6;ext=1\r\n world\r\n0\r\n\r\n");
    const auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "hello world");
}

TEST_F(HttpServer, DiscardsAnUnreadBodyAndServesThePipelinedRequest) {
    Client c(port());
    c.send(
        "POST /info HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789"
        "GET /info?second HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto first = c.read();
    const auto second = c.read();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(first->header("Connection"));
    EXPECT_TRUE(second->body.starts_with("GET|/info?second|")) << second->body;
}

// A body the handler left unread and the server will not wait for: one the client holds back
// until it hears "100 Continue" (never sent), or one too large to discard, counting every byte
// the discarding would read: chunks of one data byte behind long extensions, or a long trailer.
// The request pipelined behind it is never answered.
TEST_F(HttpServer, ClosesWhenAnUnreadBodyIsNotDiscarded) {
    const std::string chunked =
        "POST /info HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string extensions = chunked;
    for (int i = 0; i < 80; ++i) {
        extensions += "1;e=" + std::string(4096, 'v') + "\r\nx\r\n";
    }
    extensions += "0\r\n\r\n";
    const std::string trailer =
        chunked + "1\r\nx\r\n0\r\nX-Pad: " + std::string(300 * 1024, 'v') + "\r\n\r\n";
    const std::string cases[] = {
        "POST /info HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
        "POST /info HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n",
        extensions,
        trailer,
    };
    for (const std::string& request : cases) {
        SCOPED_TRACE(request.substr(0, 80));
        Client c(port());
        std::jthread sender(
            [&] { c.send(request + "GET /info?second HTTP/1.1\r\nHost: x\r\n\r\n"); });
        const auto r = c.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->header("Connection"), "close");
        EXPECT_TRUE(c.closedByServer()) << "the pipelined request was answered";
    }
}

}  // namespace
}  // namespace platform::http
