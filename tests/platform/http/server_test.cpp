/*
 * Runs a real server on a loopback port and checks it from outside, through the bytes a client
 * gets back and the lines it logs. The fixture starts a log capture and a server for each test;
 * the server runs on its own thread and passes requests to one shared handler, whose answer
 * describes the request. Tests that need other options, or connections waiting before serving
 * starts, build their own server. In those the order is fixed: listen, then serve on a thread,
 * then stop before that thread is joined.
 */
#include "platform/http/server.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/http_client.hpp"
#include "tests/support/log_capture.hpp"

namespace platform::http {
namespace {

using test_support::Answer;
using test_support::Client;

// Atomic because the handler raises it on the server's threads while the test thread resets and
// reads it.
std::atomic<int> handlerCalls{0};

// "/echo" answers with the whole body, "/panic" throws, "/close" asks to close, "/sleep"
// blocks its thread for 200 ms; anything else describes the request as
// "method|target|path|query|remote|fields|X-Long size".
Awaitable<void> testHandler(ResponseWriter& w, Request& r) {
    // Counted before anything else, so a call that ends in a throw is counted too.
    ++handlerCalls;
    if (r.path == "/panic") {
        throw std::runtime_error("boom");
    }
    if (r.path == "/echo") {
        std::string all;
        for (;;) {
            // There are two ways out of this loop: a result without a value is a failed read and
            // answers 500, while a value that is empty marks the end of the body.
            const auto piece = co_await r.body->readSome();
            if (!piece) {
                w.writeHeader(500);
                co_return;
            }
            if (piece->empty()) {
                break;
            }
            all.append(*piece);
        }
        w.write(all);
        co_return;
    }
    if (r.path == "/sleep") {
        // Holds up the loop itself, as a slow handler would.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // This path and "/sleep" do not return early; they go on to the describing answer below.
    if (r.path == "/close") {
        w.header().set("Connection", "close");
    }
    // Set in this order on purpose: the keep-alive test expects X-First, then Content-Type, then
    // the server's own Date.
    w.header().set("X-First", "1");
    w.header().set("Content-Type", "text/plain");
    std::string info;
    info.append(r.method).append("|").append(r.target).append("|").append(r.path);
    info.append("|").append(r.rawQuery).append("|").append(r.remoteAddress);
    info.append("|").append(std::to_string(r.fields.size()));
    // A request without X-Long reports 0, the same as one with an empty value.
    info.append("|").append(std::to_string(r.header("X-Long").value_or("").size()));
    w.write(info);
}

// A server on its own thread, stopped and joined on destruction.
struct RunningServer {
    explicit RunningServer(std::string_view address = "127.0.0.1:0", ServerOptions options = {})
        : server(testHandler, withThreads(options)) {
        // Listening happens here and not on the thread, so the port is known and clients can
        // connect as soon as the constructor returns, even if serve() has not begun. When it fails
        // no thread is started, and the test has to check listenError.
        listenError = server.listen(address);
        if (!listenError) {
            thread = std::jthread([this] { serveError = server.serve(); });
        }
    }
    // Stopping must come before the join. The members go after this body in reverse order, so the
    // thread, declared last, is joined while server and serveError still exist. Moving thread
    // further up would let it use members already destroyed.
    ~RunningServer() { server.stop(); }
    static ServerOptions withThreads(ServerOptions o) {
        // Replaces whatever thread count the caller chose; the other options are kept.
        o.threads = 2;
        return o;
    }
    Server server;
    error::Error listenError;
    // Written by the serving thread when serve() returns, so read it only after joining.
    error::Error serveError;
    std::jthread thread;
};

// Each test gets a fresh object, and so its own server on a port the system picks.
class HttpServer : public ::testing::Test {
  protected:
    void SetUp() override {
        // The counter outlives the fixture, so without this a test would see calls made by earlier
        // ones. A failed assertion here also keeps the test body from running.
        handlerCalls = 0;
        ASSERT_FALSE(srv_.listenError) << srv_.listenError.message();
    }
    std::uint16_t port() const { return srv_.server.port(); }

    // Sends one request on a new connection and reads one answer.
    std::optional<Answer> roundTrip(std::string_view request) {
        Client c(port());
        // A fatal assertion cannot be used in a function that returns a value, so a failed send is
        // recorded and the read is still tried.
        EXPECT_TRUE(c.send(request));
        return c.read();
    }

    // Declared before the server so that it is in place when serving starts and is destroyed only
    // after the serving thread has been joined.
    test_support::LogCapture log_;
    RunningServer srv_;
};

// Pads X-Long until the whole head, final blank line included, is totalBytes long. The 4
// subtracted are the two line ends added last. The total must be at least 41, the length with no
// padding, or the subtraction wraps round.
std::string requestWithHeaderOf(std::size_t totalBytes) {
    const std::string start = "GET /info HTTP/1.1\r\nHost: x\r\nX-Long: ";
    return start + std::string(totalBytes - start.size() - 4, 'a') + "\r\n\r\n";
}

TEST_F(HttpServer, HeaderLimitAnswers431AndClosesThenServesOn) {
    struct Case {
        std::size_t totalBytes;
        int status;
    };
    // Tests both sides of the boundary: a head of exactly the limit is served, one byte over gets
    // 431.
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
    const auto next = roundTrip("GET /info HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
}

TEST_F(HttpServer, AcceptsOneHundredKilobyteHeaderLine) {
    const auto r = roundTrip(
        "GET /info HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(100 * 1024, 'v') + "\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The tail of the answer is the field count and the X-Long size: Host and X-Long make 2, and
    // 100 * 1024 is 102400.
    EXPECT_TRUE(r->body.ends_with("|2|102400")) << r->body;
}

TEST_F(HttpServer, KeepsAliveAndWritesHeadersInHandlerOrder) {
    Client c(port());
    // The second round only works if the first answer left the connection open and was framed
    // correctly by its Content-Length.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(c.send("GET /info HTTP/1.1\r\nHost: x\r\n\r\n"));
        const auto r = c.read();
        ASSERT_TRUE(r) << "request " << i;
        EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK");
        EXPECT_TRUE(r->head.starts_with("X-First: 1\r\nContent-Type: text/plain\r\nDate: "))
            << r->head;
        EXPECT_EQ(r->header("Content-Length"), std::to_string(r->body.size()));
        // Under HTTP/1.1 staying open is the default, so no Connection header is sent.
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

TEST_F(HttpServer, Http10ClosesUnlessAskedToKeepAlive) {
    struct Case {
        std::string request;
        bool keptAlive;
    };
    // Neither request has a Host header, which HTTP/1.0 does not require. Unlike HTTP/1.1, the
    // answer names the outcome both ways, "close" or "keep-alive".
    for (const Case& tc : {Case{"GET /info HTTP/1.0\r\n\r\n", false},
                           Case{"GET /info HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true}}) {
        SCOPED_TRACE(tc.request);
        Client c(port());
        c.send(tc.request);
        const auto r = c.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->statusLine, "HTTP/1.0 200 OK");
        EXPECT_EQ(r->header("Connection"), tc.keptAlive ? "keep-alive" : "close");
        if (tc.keptAlive) {
            // A second answer on the same connection proves that it really stayed open.
            c.send(tc.request);
            EXPECT_TRUE(c.read());
        } else {
            EXPECT_TRUE(c.closedByServer());
        }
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
    // The handler was not called, so the server produced this answer alone.
    EXPECT_EQ(handlerCalls, 0);
}

TEST_F(HttpServer, SplitsAndDecodesTargets) {
    struct Case {
        std::string target, path, query;
    };
    // The target is reported as sent and the query is left encoded, so %41 does not become A. The
    // path is decoded, which turns %2F into a slash: "/p%2Fq" arrives as "/p/q".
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

TEST_F(HttpServer, SendsContinueWhenTheHandlerReadsTheBody) {
    Client c(port());
    c.send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    // The body is held back until this interim answer arrives. It is the handler's first read on
    // "/echo" that brings it about.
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
    // The first chunk of 5 bytes is cut between the two sends, "hel" and "lo". The second has an
    // extension after its size, which must not reach the handler: 5 + 6 bytes give "hello world".
    c.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel");
    c.send("lo\r\n6;ext=1\r\n world\r\n0\r\n\r\n");
    const auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "hello world");
}

TEST_F(HttpServer, DiscardsAnUnreadBodyAndServesThePipelinedRequest) {
    Client c(port());
    // The "/info" path never reads the body, so the server has to drop exactly 10 bytes. One too
    // few or too many and the next request line would not start at "GET".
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
// until it hears "100 Continue" (never sent), or one too large to discard.
TEST_F(HttpServer, ClosesWhenAnUnreadBodyIsNotDiscarded) {
    for (const char* head : {"POST /info HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                             "Content-Length: 5\r\n\r\n",
                             "POST /info HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n"}) {
        SCOPED_TRACE(head);
        Client c(port());
        c.send(head);
        const auto r = c.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        // The handler's answer still goes out as a 200, but it announces the close, since the
        // unread body bytes would otherwise stand where the next request should begin.
        EXPECT_EQ(r->header("Connection"), "close");
    }
}

TEST_F(HttpServer, WarnsAboutASemicolonInTheQuery) {
    const auto r = roundTrip("GET /info?a=1;b=2 HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    const auto line = log_.waitFor("semicolon");
    ASSERT_TRUE(line);
    // The warning must carry the query in quotes, just as it was sent.
    EXPECT_NE(line->find("\"a=1;b=2\""), std::string::npos) << *line;
}

TEST_F(HttpServer, LogsAPanicClosesThatConnectionAndServesOn) {
    Client c(port());
    c.send("GET /panic HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(c.closedByServer());
    // The client's own port ties the log entry to this connection, and "boom" is the text of the
    // exception thrown.
    const std::string expected =
        "http: panic serving 127.0.0.1:" + std::to_string(c.localPort()) + ": boom\n";
    const auto line = log_.waitFor("http: panic serving");
    ASSERT_TRUE(line);
    const auto at = line->find(expected);
    ASSERT_NE(at, std::string::npos) << *line;
    // More than one character has to follow the message line, which is where the stack trace goes.
    EXPECT_GT(line->size(), at + expected.size() + 1) << "no stack trace";
    const auto next = roundTrip("GET /info HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
}

TEST_F(HttpServer, RefusesMalformedRequestsBeforeTheHandler) {
    using namespace std::string_literals;
    struct Case {
        std::string request;
        int status;
    };
    // The s suffix keeps the part after \0, which a plain literal would lose. Versions split in
    // two: one that cannot be parsed, such as 1.x, gets 400, while a well-formed major version
    // other than 1 gets 505.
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
        // Prints control bytes as escapes, so a failing case can be told from the others.
        SCOPED_TRACE(::testing::PrintToString(tc.request));
        Client c(port());
        c.send(tc.request);
        const auto r = c.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, tc.status);
        // Position 9 is just past "HTTP/1.1 ", which leaves the code and the reason.
        EXPECT_EQ(r->body, r->statusLine.substr(9));
        EXPECT_EQ(r->header("Connection"), "close");
        EXPECT_TRUE(c.closedByServer());
    }
    EXPECT_EQ(handlerCalls, 0);
}

// With no descriptor left, accepting fails with EMFILE: the server logs it, pauses (5 ms, then
// 10 ms, ...) and accepts the waiting client once descriptors are free again.
TEST_F(HttpServer, RetriesAcceptWhenOutOfDescriptors) {
    const std::uint16_t serverPort = port();
    const std::string local = "accept tcp 127.0.0.1:" + std::to_string(serverPort) +
                              ": accept4: too many open files; retrying in ";
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup takes the lowest free number, so this finds out which descriptor comes next. If it is
    // 12, the limit becomes 13: the client's socket gets 12 and the server's accept has none left.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without privileges.
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree + 1);  // room for the client's socket only
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Puts the limit back when an assertion returns early; left low, it would make later tests in
    // the same process fail.
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};
    Client waiting(serverPort);
    // Connecting works without an accept because the kernel completes the handshake and keeps the
    // connection in the listen queue.
    ASSERT_TRUE(waiting.connected());
    const auto first = log_.waitFor(local + "5ms");
    // Seeing the doubled pause shows that accepting failed again after the first retry. The limit
    // has to be lifted right after this, not at scope end, for the client to be served below.
    const auto second = log_.waitFor(local + "10ms");
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->ends_with("http: Accept error: " + local + "5ms\n")) << *first;
    EXPECT_TRUE(second);
    waiting.send("GET /info HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto r = waiting.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST_F(HttpServer, ListenOnAPortInUseFails) {
    // It uses the port the fixture's server still holds, so listen() has to fail, with an error
    // naming the address and the failing step.
    Server second(testHandler);
    const std::string address = "127.0.0.1:" + std::to_string(port());
    const error::Error err = second.listen(address);
    EXPECT_EQ(err.message(), "listen tcp " + address + ": bind: address already in use");
}

// Every request is sent before any answer is read, so all the connections are in use at once. A
// fatal assertion here leaves only this function, not the calling test.
void expectEachServedAsItself(std::vector<std::unique_ptr<Client>>& clients) {
    for (auto& c : clients) {
        ASSERT_TRUE(c->send("GET /info HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    for (auto& c : clients) {
        const auto r = c->read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        // The bars on both sides make the match exact: without them port 5000 would also be found
        // in 50001.
        const std::string remote = "|127.0.0.1:" + std::to_string(c->localPort()) + "|";
        EXPECT_NE(r->body.find(remote), std::string::npos) << r->body;
    }
}

// Connections that queued up before the server took any are all accepted, well past the
// number taken in one go, and each is served as itself.
TEST(HttpServerBurst, AcceptsEveryConnectionQueuedBeforeServing) {
    Server server(testHandler, RunningServer::withThreads({}));
    ASSERT_FALSE(server.listen("127.0.0.1:0"));
    std::vector<std::unique_ptr<Client>> clients;
    // Nothing is accepting yet; these connections complete in the kernel and wait in the listen
    // queue.
    for (int i = 0; i < 300; ++i) {
        clients.push_back(std::make_unique<Client>(server.port()));
        ASSERT_TRUE(clients.back()->connected());
    }
    std::jthread serving([&server] { (void)server.serve(); });
    // Declared after the thread, so it is destroyed first. Otherwise the thread's join would wait
    // for a serve() that nobody had told to stop.
    struct Stop {
        Server& s;
        ~Stop() { s.stop(); }
    } stop{server};
    expectEachServedAsItself(clients);
}

// Connections that pile up while the only loop is held up are taken in bursts once it comes
// back, past the size of one burst.
TEST(HttpServerBurst, AcceptsEveryConnectionQueuedWhileTheLoopWasBusy) {
    ServerOptions one;
    // With a single thread, the blocking sleep in the handler holds up accepting as well.
    one.threads = 1;
    Server server(testHandler, one);
    ASSERT_FALSE(server.listen("127.0.0.1:0"));
    std::jthread serving([&server] { (void)server.serve(); });
    struct Stop {
        Server& s;
        ~Stop() { s.stop(); }
    } stop{server};
    Client busy(server.port());
    ASSERT_TRUE(busy.send("GET /sleep HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 150; ++i) {
        clients.push_back(std::make_unique<Client>(server.port()));
        ASSERT_TRUE(clients.back()->connected());
    }
    // Reading this answer first waits until the loop is running again.
    const auto slept = busy.read();
    ASSERT_TRUE(slept);
    EXPECT_EQ(slept->status, 200);
    expectEachServedAsItself(clients);
}

TEST(HttpServerDualStack, ShowsPeersUnmapped) {
    RunningServer srv(":0");
    ASSERT_FALSE(srv.listenError) << srv.listenError.message();
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        Client c(srv.server.port(), host);
        // Only the IPv6 case may be skipped; a failed IPv4 connection goes on and fails the test.
        if (!c.connected() && std::string_view(host) == "::1") {
            continue;  // the machine has no IPv6 loopback
        }
        c.send("GET /info HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto r = c.read();
        ASSERT_TRUE(r);
        const std::string port = std::to_string(c.localPort());
        const std::string remote =
            host[0] == ':' ? "[::1]:" + port : std::string(host) + ":" + port;
        EXPECT_NE(r->body.find("|" + remote + "|"), std::string::npos) << r->body;
    }
}

TEST(HttpServerLimits, ClosesIdleAndSlowConnections) {
    ServerOptions options;
    options.idleTimeout = std::chrono::milliseconds(50);
    options.readHeaderTimeout = std::chrono::milliseconds(50);
    RunningServer srv("127.0.0.1:0", options);
    ASSERT_FALSE(srv.listenError);
    // One client sends nothing at all, the other stops in the middle of a header name. Neither
    // ever completes a request, so only a time limit can end them.
    for (const char* start : {"", "GET / HTTP/1.1\r\nHo"}) {
        SCOPED_TRACE(start);
        Client c(srv.server.port());
        c.send(start);
        EXPECT_TRUE(c.closedByServer());
    }
}

TEST(HttpServerStop, StopEndsServeWithoutError) {
    RunningServer srv;
    ASSERT_FALSE(srv.listenError);
    // The thread may not have entered serve() yet, and it must still end. The destructor calls
    // stop() once more, so a second call has to be harmless.
    srv.server.stop();
    // Joining first makes it safe to read serveError, which the serving thread writes.
    srv.thread.join();
    EXPECT_FALSE(srv.serveError) << srv.serveError.message();
}

}  // namespace
}  // namespace platform::http
