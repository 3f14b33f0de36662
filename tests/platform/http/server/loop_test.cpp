#include "platform/http/server/loop.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/server/listener.hpp"
#include "tests/platform/http/test_server.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/log_capture.hpp"

namespace platform::http {
namespace {

using namespace std::chrono_literals;

// One loop accepting on a listener of 127.0.0.1, run on a thread of its own from start() on
// and stopped before that thread joins, however the test ends. A test sets its faults before
// start(). `port` is 0 when the listener could not be opened.
struct LoopOnLoopback {
    explicit LoopOnLoopback(const ConnectionLimits& connectionLimits)
        : limits(connectionLimits), loop(handler, limits, backoff, stop, shares, 0) {
        // Opened on an io_context of its own: the loop registers the socket with its poller.
        auto opened = OpenListener(opener, "127.0.0.1:0");
        if (!opened) {
            return;
        }
        listener.emplace(std::move(*opened));
        boost::system::error_code ec;
        listener->non_blocking(true, ec);
        if (!ec && !loop.listenOn(listener->native_handle())) {
            port = listener->local_endpoint(ec).port();
        }
    }
    ~LoopOnLoopback() { loop.stop(); }
    void start() {
        running = std::jthread([this] { loop.run(); });
    }
    // `n` clients, each with one request answered, so that the loop has parked their
    // connections; empty when one could not be made so.
    std::vector<std::unique_ptr<test_support::Client>> parkedClients(std::size_t n) const {
        std::vector<std::unique_ptr<test_support::Client>> clients;
        for (std::size_t i = 0; i < n; ++i) {
            clients.push_back(std::make_unique<test_support::Client>(port));
            if (!clients.back()->send("GET /warm HTTP/1.1\r\nHost: x\r\n\r\n") ||
                !clients.back()->read()) {
                return {};
            }
        }
        return clients;
    }

    test_support::LogCapture log;
    const HandlerFunc handler = server_testing::TestHandler;
    const ConnectionLimits limits;
    ServingStop stop{[] {}};
    AcceptBackoff backoff{stop};
    ConnectionShares shares{1};
    Loop loop;
    boost::asio::io_context opener;
    std::optional<boost::asio::ip::tcp::acceptor> listener;
    std::uint16_t port = 0;
    std::jthread running;  // last: it joins before the loop goes
};

// Each client's answer to the /call it sent, in client order; empty when one had none.
std::vector<int> callNumbers(const std::vector<std::unique_ptr<test_support::Client>>& clients) {
    std::vector<int> calls;
    for (const auto& c : clients) {
        const auto answer = c->read();
        if (!answer) {
            return {};
        }
        calls.push_back(std::stoi(answer->body));
    }
    return calls;
}

// An allocation that fails while a connection is being made leaves accepting by an exception.
// The loop goes on serving, and so must its accepting: the next client is served, not left in
// the listen queue.
TEST(HttpLoop, AcceptsAgainAfterAnExceptionLeftAccepting) {
    LoopOnLoopback on(ConnectionLimits{5s, 5s, 5s});
    ASSERT_NE(on.port, 0);
    int faults = 2;
    on.loop.setAcceptFault([&faults] {
        if (faults > 0) {
            --faults;
            throw std::bad_alloc();
        }
    });
    on.start();

    for (int dropped = 0; dropped < 2; ++dropped) {
        test_support::Client c(on.port);
        ASSERT_TRUE(c.send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_FALSE(c.read()) << "a connection whose making failed was served";
        ASSERT_TRUE(on.log.waitFor("http: event loop: std::bad_alloc"));
        on.log.clear();
    }
    test_support::Client next(on.port);
    ASSERT_TRUE(next.send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n"));
    const auto answer = next.read();
    ASSERT_TRUE(answer) << "no connection was accepted after the exception";
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(answer->body.starts_with("GET|/next|")) << answer->body;
}

// Connections answered in the same turn are read again together after it; an exception out
// of one of those reads (an allocation failing) must not leave the others unread until some
// other connection of the loop happens to answer.
TEST(HttpLoop, ReadsEveryAnsweredConnectionAfterAnExceptionInTheirReads) {
    // Long enough that no limit closes a connection the test waits for.
    LoopOnLoopback on(ConnectionLimits{60s, 60s, 60s});
    ASSERT_NE(on.port, 0);
    // Once armed, the reads after an answer are those of the connections whose next request
    // came while their handler waited: the second of them fails.
    std::atomic<bool> armed{false};
    std::atomic<int> reads{0};
    on.loop.workers().setReadFault([&armed, &reads] {
        if (armed && ++reads == 2) {
            throw std::bad_alloc();
        }
    });
    on.start();

    // Every client is taken and parked first. Then four handlers wait, and each client's next
    // request comes meanwhile; the fifth request holds the loop until their waits are over, so
    // that they are answered in one turn and read again together after it.
    constexpr std::size_t kClients = 5;
    const auto clients = on.parkedClients(kClients);
    ASSERT_EQ(clients.size(), kClients);
    std::this_thread::sleep_for(50ms);
    armed = true;
    for (std::size_t i = 1; i < kClients; ++i) {
        ASSERT_TRUE(clients[i]->send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    std::this_thread::sleep_for(50ms);
    for (std::size_t i = 1; i < kClients; ++i) {
        ASSERT_TRUE(clients[i]->send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(clients[0]->send("GET /sleep HTTP/1.1\r\nHost: x\r\n\r\n"));
    for (std::size_t i = 1; i < kClients; ++i) {
        ASSERT_TRUE(clients[i]->read());
    }
    ASSERT_TRUE(clients[0]->read());
    ASSERT_TRUE(on.log.waitFor("http: event loop: std::bad_alloc"));
    ASSERT_GE(reads, 2);
    // The connection whose read failed is gone; every other one is served, with nothing else
    // happening on the loop, the sleeping client last. Those that were still to be read have
    // their /first answered first.
    std::size_t served = 0;
    for (std::size_t i = 1; i <= kClients; ++i) {
        test_support::Client& c = *clients[i % kClients];
        if (i < kClients) {
            const auto first = c.read(2s);
            if (!first) {
                continue;
            }
            EXPECT_TRUE(first->body.starts_with("GET|/first|")) << first->body;
        }
        if (!c.send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n")) {
            continue;
        }
        const auto answer = c.read(2s);
        if (answer) {
            EXPECT_TRUE(answer->body.starts_with("GET|/again|")) << answer->body;
            ++served;
        }
    }
    EXPECT_EQ(served, kClients - 1);
}

// A loop serves its connections in the order their requests came, as the poller reports them,
// not in the order it answered them last: a client that sends several requests together gets
// their answers together, and its thread is woken once for them instead of once each.
TEST(HttpLoop, ServesAnsweredConnectionsInTheOrderTheirNextRequestsCame) {
    LoopOnLoopback on(ConnectionLimits{60s, 60s, 60s});
    ASSERT_NE(on.port, 0);
    on.start();
    constexpr std::size_t kClients = 6;
    const auto clients = on.parkedClients(kClients);
    ASSERT_EQ(clients.size(), kClients);
    const auto holders = on.parkedClients(2);
    ASSERT_EQ(holders.size(), 2U);
    test_support::Client& first = *holders[0];
    test_support::Client& second = *holders[1];
    std::this_thread::sleep_for(50ms);

    // While the first holder keeps the loop, every client asks, and then the second holder:
    // the clients are answered in one turn, in client order, and the second holder keeps the
    // loop while they ask again, last client first.
    ASSERT_TRUE(first.send("GET /sleep HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::this_thread::sleep_for(50ms);
    for (auto& c : clients) {
        ASSERT_TRUE(c->send("GET /call HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    ASSERT_TRUE(second.send("GET /sleep HTTP/1.1\r\nHost: x\r\n\r\n"));
    const std::vector<int> before = callNumbers(clients);
    ASSERT_EQ(before.size(), kClients);
    for (std::size_t i = kClients; i-- > 0;) {
        ASSERT_TRUE(clients[i]->send("GET /call HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    const std::vector<int> after = callNumbers(clients);
    ASSERT_EQ(after.size(), kClients);
    ASSERT_TRUE(first.read());
    ASSERT_TRUE(second.read());
    EXPECT_TRUE(std::is_sorted(before.begin(), before.end())) << ::testing::PrintToString(before);
    EXPECT_TRUE(std::is_sorted(after.rbegin(), after.rend()))
        << "handler calls in client order: " << ::testing::PrintToString(after);
}

// A busy loop's poller reports the listening socket only once per round of every socket ready
// before it; the loop comes back to the socket of its own long before that round is over, and
// reads a client it takes so without waiting for its socket's report at the end of the round.
TEST(HttpLoop, TakesANewClientBeforeItHasServedAllThatAskedBeforeIt) {
    LoopOnLoopback on(ConnectionLimits{60s, 60s, 60s});
    ASSERT_NE(on.port, 0);
    on.start();
    constexpr std::size_t kClients = 400;
    const auto clients = on.parkedClients(kClients);
    ASSERT_EQ(clients.size(), kClients);
    const auto holders = on.parkedClients(1);
    ASSERT_EQ(holders.size(), 1U);
    test_support::Client& holder = *holders[0];
    std::this_thread::sleep_for(50ms);

    // While the holder keeps the loop, every client asks, and then a new one connects and asks.
    ASSERT_TRUE(holder.send("GET /sleep HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::this_thread::sleep_for(20ms);
    for (auto& c : clients) {
        ASSERT_TRUE(c->send("GET /call HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    test_support::Client late(on.port);
    ASSERT_TRUE(late.send("GET /call HTTP/1.1\r\nHost: x\r\n\r\n"));
    const auto lateAnswer = late.read(5s);
    ASSERT_TRUE(lateAnswer);
    const std::vector<int> calls = callNumbers(clients);
    ASSERT_EQ(calls.size(), kClients);
    const int last = *std::max_element(calls.begin(), calls.end());
    ASSERT_TRUE(holder.read());
    EXPECT_LT(std::stoi(lateAnswer->body), last - static_cast<int>(kClients) / 2)
        << "the new client was served only at the end of the loop's round";
}

}  // namespace
}  // namespace platform::http
