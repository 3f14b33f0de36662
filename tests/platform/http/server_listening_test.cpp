#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/server/endpoint_text.hpp"
#include "tests/platform/http/test_server.hpp"

// Listening and accepting: a port in use, out of descriptors, bursts of queued connections,
// both address families, stopping.
namespace platform::http {
namespace {

using server_testing::HttpServer;
using server_testing::RunningServer;
using server_testing::TestHandler;
using server_testing::WithThreads;
using test_support::Client;

TEST(EndpointText, ShowsAddressAndPortAsTheLogDoes) {
    namespace ip = boost::asio::ip;
    struct Case {
        const char* address;
        unsigned short port;
        std::string_view text;
    };
    for (const Case& c : {
             Case{"127.0.0.1", 8080, "127.0.0.1:8080"},
             Case{"0.0.0.0", 0, "0.0.0.0:0"},
             Case{"255.255.255.255", 65535, "255.255.255.255:65535"},
             Case{"10.0.200.9", 443, "10.0.200.9:443"},
             Case{"::ffff:192.0.2.1", 5, "192.0.2.1:5"},
             Case{"::1", 8080, "[::1]:8080"},
             Case{"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                  65535,
                  "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:65535"},
             Case{"2001:db8::ffff:192.0.2.1", 1, "[2001:db8::ffff:c000:201]:1"},
         }) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(EndpointText(ip::tcp::endpoint(ip::make_address(c.address), c.port)), c.text);
    }
}

// With no descriptor left, accepting fails with EMFILE: the server logs it, pauses (5 ms, then
// 10 ms, ...) and accepts the waiting client once descriptors are free again.
TEST_F(HttpServer, RetriesAcceptWhenOutOfDescriptors) {
    const std::uint16_t serverPort = port();
    const std::string local = "accept tcp 127.0.0.1:" + std::to_string(serverPort) +
                              ": accept4: too many open files; retrying in ";
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree + 1);  // room for the client's socket only
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};
    Client waiting(serverPort);
    ASSERT_TRUE(waiting.connected());
    const auto first = log_.waitFor(local + "5ms");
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
    Server second(TestHandler);
    const std::string address = "127.0.0.1:" + std::to_string(port());
    const error::Error err = second.listen(address);
    EXPECT_EQ(err.message(), "listen tcp " + address + ": bind: address already in use");
}

void expectEachServedAsItself(std::vector<std::unique_ptr<Client>>& clients) {
    for (auto& c : clients) {
        ASSERT_TRUE(c->send("GET /info HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    for (auto& c : clients) {
        const auto r = c->read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        const std::string remote = "|127.0.0.1:" + std::to_string(c->localPort()) + "|";
        EXPECT_NE(r->body.find(remote), std::string::npos) << r->body;
    }
}

// Connections that queued up before the server took any are all accepted, well past the
// number taken in one go, and each is served as itself.
TEST(HttpServerBurst, AcceptsEveryConnectionQueuedBeforeServing) {
    Server server(TestHandler, WithThreads({}));
    ASSERT_FALSE(server.listen("127.0.0.1:0"));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 300; ++i) {
        clients.push_back(std::make_unique<Client>(server.port()));
        ASSERT_TRUE(clients.back()->connected());
    }
    std::jthread serving([&server] { (void)server.serve(); });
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
    one.threads = 1;
    Server server(TestHandler, one);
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
    const auto slept = busy.read();
    ASSERT_TRUE(slept);
    EXPECT_EQ(slept->status, 200);
    expectEachServedAsItself(clients);
}

// Whether `threads` threads of this process sleep in epoll_wait within 5 s: a server's loops,
// once each has started and has nothing to do.
bool threadsAsleepInPoller(int threads) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        int asleep = 0;
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            std::ifstream wchan(task.path() / "wchan");
            std::string where;
            std::getline(wchan, where);
            asleep += where == "do_epoll_wait" ? 1 : 0;
        }
        if (asleep >= threads) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Clients that open their connections one after another, each once the last one has had its
// first answer and every loop sleeps (a pool warming up, a proxy's connections): the kernel
// wakes the first sleeping loop in the listening socket's queue for each, so they spread only
// as the loops that hold more than their share step back. Each connection's requests run on
// the thread of its loop, which "/thread" names; each loop ends within one of an even share,
// and a second request on each connection is served by the same loop.
TEST(HttpServerSpread, ConnectionsOpenedOneAfterAnotherSpreadOverTheLoops) {
    constexpr int kConnections = 32;
    const std::string request = "GET /thread HTTP/1.1\r\nHost: x\r\n\r\n";
    for (const int loops : {4, 7}) {
        SCOPED_TRACE(std::to_string(loops) + " loops");
        ServerOptions options;
        options.threads = static_cast<std::size_t>(loops);
        RunningServer srv("127.0.0.1:0", options);
        ASSERT_FALSE(srv.listenError);
        std::vector<std::unique_ptr<Client>> clients;
        std::vector<std::string> loopOf;
        std::map<std::string, int> perLoop;
        for (int i = 0; i < kConnections; ++i) {
            // A loop that is not in its poller when a client comes (not yet started, or still
            // busy with the last one on a crowded machine) is passed over by the kernel.
            ASSERT_TRUE(threadsAsleepInPoller(loops)) << "the loops were not seen asleep";
            clients.push_back(std::make_unique<Client>(srv.server.port()));
            ASSERT_TRUE(clients.back()->send(request)) << "connection " << i;
            const auto r = clients.back()->read();
            ASSERT_TRUE(r) << "connection " << i;
            loopOf.push_back(r->body);
            ++perLoop[r->body];
        }
        std::string counts;
        for (const auto& [thread, count] : perLoop) {
            counts += std::to_string(count) + " ";
        }
        std::printf("%d connections opened one after another on %d loops: %s\n",
                    kConnections,
                    loops,
                    counts.c_str());
        EXPECT_EQ(perLoop.size(), static_cast<std::size_t>(loops)) << counts;
        for (const auto& [thread, count] : perLoop) {
            EXPECT_LE(std::abs(count * loops - kConnections), loops) << counts;
        }
        for (std::size_t i = 0; i < clients.size(); ++i) {
            ASSERT_TRUE(clients[i]->send(request));
            const auto again = clients[i]->read();
            ASSERT_TRUE(again) << "connection " << i;
            EXPECT_EQ(again->body, loopOf[i]) << "connection " << i;
        }
    }
}

TEST(HttpServerDualStack, ShowsPeersUnmapped) {
    RunningServer srv(":0");
    ASSERT_FALSE(srv.listenError) << srv.listenError.message();
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        Client c(srv.server.port(), host);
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

// A client that comes after the stop is refused rather than left waiting in the listen queue.
TEST(HttpServerStop, StopEndsServeWithoutErrorAndRefusesLaterClients) {
    RunningServer srv;
    ASSERT_FALSE(srv.listenError);
    srv.server.stop();
    srv.thread.join();
    EXPECT_FALSE(srv.serveError) << srv.serveError.message();
    Client late(srv.server.port());
    EXPECT_TRUE(!late.connected() || late.closedByServer(std::chrono::seconds(2)));
}

}  // namespace
}  // namespace platform::http
