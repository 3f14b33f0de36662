#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/http/test_server.hpp"

// A connection's life over loopback: kept alive or closed, after a panic, when idle or slow.
namespace platform::http {
namespace {

using server_testing::handlerCalls;
using server_testing::HttpServer;
using server_testing::RunningServer;
using test_support::Client;

TEST_F(HttpServer, KeepsAliveAndWritesHeadersInHandlerOrder) {
    Client c(port());
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(c.send("GET /info HTTP/1.1\r\nHost: x\r\n\r\n"));
        const auto r = c.read();
        ASSERT_TRUE(r) << "request " << i;
        EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK");
        EXPECT_TRUE(r->head.starts_with("X-First: 1\r\nContent-Type: text/plain\r\nDate: "))
            << r->head;
        EXPECT_EQ(r->header("Content-Length"), std::to_string(r->body.size()));
        EXPECT_FALSE(r->header("Connection"));
    }
    EXPECT_EQ(handlerCalls, 2);
}

TEST_F(HttpServer, ClosesWhenTheHandlerAsks) {
    Client c(port());
    c.send("GET /close HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header("Connection"), "close");
    EXPECT_TRUE(c.closedByServer());
}

// "close" in any Connection field ends the connection, whatever else is listed (RFC 9112 9.3).
TEST_F(HttpServer, Http10ClosesUnlessAskedToKeepAliveAndCloseAlwaysWins) {
    struct Case {
        std::string request;
        bool keptAlive;
    };
    const std::string start = "GET /info HTTP/1.0\r\n";
    for (const Case& tc :
         {Case{start + "\r\n", false},
          Case{start + "Connection: keep-alive\r\n\r\n", true},
          Case{start + "Connection: close, keep-alive\r\n\r\n", false},
          Case{start + "Connection: keep-alive, close\r\n\r\n", false},
          Case{start + "Connection: keep-alive\r\nConnection: close\r\n\r\n", false},
          Case{start + "Connection: close\r\nConnection: keep-alive\r\n\r\n", false},
          Case{start + "Connection: x, Keep-Alive\r\n\r\n", true}}) {
        SCOPED_TRACE(tc.request);
        Client c(port());
        c.send(tc.request);
        const auto r = c.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->statusLine, "HTTP/1.0 200 OK");
        EXPECT_EQ(r->header("Connection"), tc.keptAlive ? "keep-alive" : "close");
        if (tc.keptAlive) {
            c.send(tc.request);
            EXPECT_TRUE(c.read());
        } else {
            EXPECT_TRUE(c.closedByServer());
        }
    }
}

// A connection waits for its socket to be reported, from the moment it is taken and after
// each answer, without reading first: whenever its bytes come, at once or late, whole or split,
// they are served, and a client that leaves without a request is let go. Four loops, so the
// kernel may wake any of them for each client.
TEST(HttpServerArrivals, ServesRequestsWhenTheirBytesCome) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        milliseconds beforeRequest;  // after connecting
        milliseconds split;          // between the two halves of the first request
        milliseconds beforeNext;     // after the first answer
        bool sendsNothing;
    };
    ServerOptions options;
    options.threads = 4;
    RunningServer srv("127.0.0.1:0", options);
    ASSERT_FALSE(srv.listenError);
    const std::string first = "GET /first HTTP/1.1\r\nHost: x\r\n\r\n";
    for (const Case& tc : {
             Case{"at once", milliseconds(0), milliseconds(0), milliseconds(0), false},
             Case{"late", milliseconds(60), milliseconds(0), milliseconds(60), false},
             Case{"split", milliseconds(0), milliseconds(60), milliseconds(0), false},
             Case{"late and split", milliseconds(60), milliseconds(60), milliseconds(60), false},
             Case{"leaves without a request",
                  milliseconds(60),
                  milliseconds(0),
                  milliseconds(0),
                  true},
         }) {
        SCOPED_TRACE(tc.name);
        Client c(srv.server.port());
        ASSERT_TRUE(c.connected());
        std::this_thread::sleep_for(tc.beforeRequest);
        if (tc.sendsNothing) {
            c.endSending();
            EXPECT_TRUE(c.closedByServer());
            continue;
        }
        ASSERT_TRUE(c.send(first.substr(0, 9)));
        std::this_thread::sleep_for(tc.split);
        ASSERT_TRUE(c.send(first.substr(9)));
        const auto r = c.read();
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->body.starts_with("GET|/first|")) << r->body;
        std::this_thread::sleep_for(tc.beforeNext);
        ASSERT_TRUE(c.send("GET /last HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        const auto last = c.read();
        ASSERT_TRUE(last);
        EXPECT_TRUE(last->body.starts_with("GET|/last|")) << last->body;
        EXPECT_TRUE(c.closedByServer());
    }
}

// New clients one after another, each asking to close, on four loops that the kernel wakes one
// at a time: none is lost between the loops, and each gets its whole answer and then the end.
TEST(HttpServerArrivals, ServesEveryClientOfASequenceOnAnyLoop) {
    ServerOptions options;
    options.threads = 4;
    RunningServer srv("127.0.0.1:0", options);
    ASSERT_FALSE(srv.listenError);
    handlerCalls = 0;
    constexpr int kClients = 200;
    for (int i = 0; i < kClients; ++i) {
        Client c(srv.server.port());
        ASSERT_TRUE(c.send("GET /info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"))
            << "client " << i;
        const auto r = c.read();
        ASSERT_TRUE(r) << "client " << i;
        EXPECT_EQ(r->status, 200) << "client " << i;
        EXPECT_TRUE(c.closedByServer()) << "client " << i;
    }
    EXPECT_EQ(handlerCalls, kClients);
}

TEST_F(HttpServer, LogsAPanicClosesThatConnectionAndServesOn) {
    Client c(port());
    c.send("GET /panic HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(c.closedByServer());
    const std::string expected =
        "http: panic serving 127.0.0.1:" + std::to_string(c.localPort()) + ": boom\n";
    const auto line = log_.waitFor("http: panic serving");
    ASSERT_TRUE(line);
    const auto at = line->find(expected);
    ASSERT_NE(at, std::string::npos) << *line;
    EXPECT_GT(line->size(), at + expected.size() + 1) << "no stack trace";
    const auto next = roundTrip("GET /info HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
}

TEST(HttpServerLimits, ClosesIdleAndSlowConnections) {
    ServerOptions options;
    options.idleTimeout = std::chrono::milliseconds(50);
    options.readHeaderTimeout = std::chrono::milliseconds(50);
    RunningServer srv("127.0.0.1:0", options);
    ASSERT_FALSE(srv.listenError);
    struct Case {
        const char* start;
        bool answered;
    };
    // Silent from the start, stalled inside a head, and idle after an answer.
    for (const Case& tc : {Case{"", false},
                           Case{"GET / HTTP/1.1\r\nHo", false},
                           Case{"GET /info HTTP/1.1\r\nHost: x\r\n\r\n", true}}) {
        SCOPED_TRACE(tc.start);
        Client c(srv.server.port());
        c.send(tc.start);
        if (tc.answered) {
            ASSERT_TRUE(c.read());
        }
        EXPECT_TRUE(c.closedByServer());
    }
}

// Between requests a connection holds no coroutine of its own: each one with bytes to read is
// given one of its loop's waiting coroutines, or a new one while they are all taken, as here by
// a handler waiting for the rest of its body.
TEST(HttpServerWorkers, ServesOtherConnectionsWhileAHandlerWaitsForItsBody) {
    ServerOptions options;
    options.threads = 1;
    RunningServer srv("127.0.0.1:0", options);
    ASSERT_FALSE(srv.listenError);
    Client waiting(srv.server.port());
    ASSERT_TRUE(waiting.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nhello"));
    Client other(srv.server.port());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(other.send("GET /info HTTP/1.1\r\nHost: x\r\n\r\n"));
        const auto r = other.read();
        ASSERT_TRUE(r) << "request " << i;
        EXPECT_EQ(r->status, 200);
    }
    ASSERT_TRUE(waiting.send("world"));
    const auto echoed = waiting.read();
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->body, "helloworld");
}

// What a client sends while its loop is still busy with its previous request is read as soon
// as that answer is out: a next request is served, a client that has left is closed.
TEST(HttpServerWorkers, ReadsWhatArrivedWhileTheLoopWasBusy) {
    for (const bool leaves : {false, true}) {
        SCOPED_TRACE(leaves ? "client leaves" : "next request");
        ServerOptions options;
        options.threads = 1;
        RunningServer srv("127.0.0.1:0", options);
        ASSERT_FALSE(srv.listenError);
        Client c(srv.server.port());
        ASSERT_TRUE(c.send("GET /sleep HTTP/1.1\r\nHost: x\r\n\r\n"));
        // Well inside the handler's 200 ms, after the server has read the first request.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        if (leaves) {
            c.endSending();
        } else {
            ASSERT_TRUE(c.send("GET /info HTTP/1.1\r\nHost: x\r\n\r\n"));
        }
        const auto first = c.read();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->status, 200);
        if (leaves) {
            EXPECT_TRUE(c.closedByServer());
            continue;
        }
        const auto second = c.read();
        ASSERT_TRUE(second);
        EXPECT_TRUE(second->body.starts_with("GET|/info|/info|")) << second->body;
    }
}

// Clients that connected while the loop was held up wait in the kernel's queue, far more than
// one turn takes: the loop takes them in full turns, answers every one, and goes back to waiting
// on the listening socket for the next client.
TEST(HttpServerWorkers, AnswersEveryClientOfACrowdAndTheOneAfterIt) {
    ServerOptions options;
    options.threads = 1;
    RunningServer srv("127.0.0.1:0", options);
    ASSERT_FALSE(srv.listenError);
    handlerCalls = 0;
    Client holder(srv.server.port());
    ASSERT_TRUE(holder.send("GET /sleep HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the handler holds the loop
    constexpr int kCrowd = 300;
    std::vector<std::unique_ptr<Client>> crowd;
    for (int i = 0; i < kCrowd; ++i) {
        crowd.push_back(std::make_unique<Client>(srv.server.port()));
        ASSERT_TRUE(crowd.back()->send("GET /info HTTP/1.1\r\nHost: x\r\n\r\n")) << i;
    }
    ASSERT_TRUE(holder.read());
    for (int i = 0; i < kCrowd; ++i) {
        const auto r = crowd[static_cast<std::size_t>(i)]->read();
        ASSERT_TRUE(r) << "client " << i;
        EXPECT_EQ(r->status, 200) << "client " << i;
    }
    Client after(srv.server.port());
    ASSERT_TRUE(after.send("GET /info HTTP/1.1\r\nHost: x\r\n\r\n"));
    const auto r = after.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(handlerCalls, kCrowd + 2);
}

}  // namespace
}  // namespace platform::http
