/*
 * Holds 2000 idle and 2000 slow connections against a server with short timeouts, while one
 * ordinary client on its own thread keeps making requests. The test thread opens the held
 * connections one by one, then a single epoll loop feeds the slow ones and notes when the server
 * ends each connection. Afterwards the ordinary client is stopped and joined, and the recorded
 * times, answers and access lines are checked. Times are measured from the client's side, so they
 * include any delay in noticing a close.
 */
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/reliability/process.hpp"
#include "tests/reliability/stack.hpp"
#include "tests/support/http_client.hpp"

namespace reliability {
namespace {

using test_support::Client;
using test_support::ConnectLoopback;
using test_support::ParseAnswer;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSlowClients = 2000;
constexpr std::size_t kIdleClients = 2000;
constexpr auto kReadHeaderTimeout = 2s;
constexpr auto kIdleTimeout = 3s;
// Must exceed both timeouts, and stay below the time a slow client needs to finish: kGet is 61
// bytes, so at one byte a second it takes about a minute, and no slow header is complete within
// these 20 seconds.
constexpr auto kGiveUp = 20s;

const std::string kGet = "GET /api/v1/journal/entry/2020-02-29 HTTP/1.1\r\nHost: slow\r\n\r\n";

// A connection the server is expected to end.
struct Held {
    int fd = -1;
    bool slow = false;         // sends its header one byte a second; else idle after one answer
    // Taken just after the send or the answer, so the server's own clock may have started slightly
    // earlier.
    Clock::time_point since;   // its first header byte, or the answer before its idle time
    std::size_t sent = 0;      // header bytes sent so far
    std::size_t received = 0;  // bytes the server sent after `since`
    std::optional<Clock::duration> closedAfter;
};

// Returns false only when the connection is gone. A full socket buffer (EAGAIN) leaves `sent`
// unchanged, so the same byte is tried again next time. MSG_NOSIGNAL turns a write to a closed
// connection into an error instead of a SIGPIPE that would end the test process.
bool sendByte(Held& h) {
    const ssize_t n = ::send(h.fd, kGet.data() + h.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    h.sent += n == 1 ? 1 : 0;
    return n == 1 || (n < 0 && errno == EAGAIN);
}

// Makes requests one after another, on one keep-alive connection and now and then a new one,
// until told to stop; keeps every latency.
struct NormalClient {
    void run(std::uint16_t port, const std::atomic<bool>& stop) {
        auto conn = std::make_unique<Client>(port);
        for (std::size_t i = 0; !stop; ++i) {
            if (i % 50 == 0) {
                conn = std::make_unique<Client>(port);
            }
            // The clock starts after any new connection has been opened, so a latency covers the
            // request and its answer but not the connect.
            const auto start = Clock::now();
            const bool sent = conn->send(kGet);
            const auto answer = conn->read(5s);
            // Failed requests are recorded too, so the size of this vector is the number of
            // requests made, which the test compares with the access lines.
            latencies.push_back(Clock::now() - start);
            if (!sent || !answer || answer->status != 501 || answer->body != kGetAnswer) {
                ++wrong;
                // Starts afresh after a failure, so that a late answer on the old connection
                // cannot be taken for the answer to the next request.
                conn = std::make_unique<Client>(port);
            }
        }
    }
    // Written by the client thread without a lock; read it only after that thread has been joined.
    std::vector<Clock::duration> latencies;
    std::size_t wrong = 0;
};

// One GET on the blocking socket `fd`, answered as the route answers it.
bool answersGet(int fd) {
    if (::send(fd, kGet.data(), kGet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kGet.size())) {
        return false;
    }
    std::string in;
    for (;;) {
        std::size_t consumed = 0;
        bool malformed = false;
        if (const auto a = ParseAnswer(in, consumed, malformed)) {
            // Bytes left over after the answer make it fail, since a single request must bring
            // exactly one answer.
            return a->status == 501 && a->body == kGetAnswer && consumed == in.size();
        }
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        if (malformed || ::poll(&p, 1, 5000) <= 0) {
            return false;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            return false;
        }
        in.append(buf, static_cast<std::size_t>(n));
    }
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Watches every held connection until the server has ended all of them or `kGiveUp` passes;
// feeds the slow ones a byte a second meanwhile.
void watch(std::vector<Held>& held) {
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    for (Held& h : held) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        // epoll keeps a pointer to the element itself, so the vector must not grow or move while
        // the loop runs.
        ev.data.ptr = &h;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, h.fd, &ev);
    }
    std::size_t open = held.size();
    const auto giveUp = Clock::now() + kGiveUp;
    auto nextByte = Clock::now() + 1s;
    std::vector<epoll_event> events(256);
    while (open > 0 && Clock::now() < giveUp) {
        // The 100 ms limit lets the loop reach the byte feeding and the give-up check even when no
        // connection has anything to report.
        const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
        for (int i = 0; i < n; ++i) {
            Held& h = *static_cast<Held*>(events[static_cast<std::size_t>(i)].data.ptr);
            char buf[4096];
            // One read per event is enough: the registration is level-triggered, so unread bytes,
            // or a close behind them, are reported again by the next wait.
            const ssize_t got = ::recv(h.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (got > 0) {
                h.received += static_cast<std::size_t>(got);
            } else if (got == 0 || errno != EAGAIN) {
                // Zero is an orderly close and an error other than EAGAIN, such as a reset, also
                // means the end. Setting closedAfter and removing the descriptor from epoll go
                // together, so that `open` drops once per connection.
                h.closedAfter = Clock::now() - h.since;
                ::epoll_ctl(ep, EPOLL_CTL_DEL, h.fd, nullptr);
                --open;
            }
        }
        if (Clock::now() >= nextByte) {
            nextByte += 1s;
            for (Held& h : held) {
                // A failed send can reveal the close before epoll does, so it is booked the same
                // way. Connections already booked are skipped, or they would be counted twice.
                if (h.slow && !h.closedAfter && h.sent < kGet.size() && !sendByte(h)) {
                    h.closedAfter = Clock::now() - h.since;
                    ::epoll_ctl(ep, EPOLL_CTL_DEL, h.fd, nullptr);
                    --open;
                }
            }
        }
    }
    ::close(ep);
}

TEST(SlowClients, ServerEndsSlowAndIdleConnectionsWhileServingOthers) {
    // Each connection costs a descriptor on both ends, all in this process.
    ScopedFileLimit limit(2 * (kSlowClients + kIdleClients) + 1024);
    // 2 * 4000 + 1024 = 9024 descriptors, the last 1024 being room for everything else the process
    // opens.
    ASSERT_TRUE(limit.raised()) << "cannot open enough descriptors for this test";
    LogCapture log;
    platform::http::ServerOptions options;
    options.readHeaderTimeout = kReadHeaderTimeout;
    options.idleTimeout = kIdleTimeout;
    Stack stack(options);
    ASSERT_FALSE(stack.listenError()) << stack.listenError().message();

    std::atomic<bool> stop{false};
    NormalClient normal;
    std::jthread normalThread([&] { normal.run(stack.port(), stop); });

    std::vector<Held> held(kIdleClients + kSlowClients);
    std::size_t idleAnswered = 0;
    for (std::size_t i = 0; i < held.size(); ++i) {
        Held& h = held[i];
        h.fd = ConnectLoopback(stack.port());
        ASSERT_GE(h.fd, 0) << "connection " << i << ": errno " << errno;
        // Indexes 0 to 1999 are idle and 2000 to 3999 slow. The idle ones come first, so some may
        // reach their timeout before watch starts; their close is then noticed late, which can
        // only lengthen the measured time.
        h.slow = i >= kIdleClients;
        if (h.slow) {
            ASSERT_TRUE(sendByte(h));
        } else {
            idleAnswered += answersGet(h.fd) ? 1U : 0U;
        }
        h.since = Clock::now();
    }
    watch(held);
    // The flag must be set before the join, as the client's loop has no other way out.
    stop = true;
    normalThread.join();
    for (const Held& h : held) {
        ::close(h.fd);
    }

    std::vector<Clock::duration> slowClosed;
    std::vector<Clock::duration> idleClosed;
    std::size_t slowOpen = 0;
    std::size_t idleOpen = 0;
    std::size_t slowAnswered = 0;
    for (const Held& h : held) {
        if (h.closedAfter) {
            (h.slow ? slowClosed : idleClosed).push_back(*h.closedAfter);
        } else {
            ++(h.slow ? slowOpen : idleOpen);
        }
        // A single byte sent to a slow client counts as an answer.
        slowAnswered += h.slow && h.received > 0 ? 1 : 0;
    }
    auto& lat = normal.latencies;
    std::sort(lat.begin(), lat.end());
    std::sort(slowClosed.begin(), slowClosed.end());
    std::sort(idleClosed.begin(), idleClosed.end());
    // Guards the percentile lookups below. With 1000 latencies they take the sorted elements 500
    // and 990 and the last one, and size * 99 / 100 stays below size for every non-empty vector.
    ASSERT_FALSE(lat.empty());
    std::printf(
        "[ slow ] %zu slow and %zu idle connections held; normal client: %zu requests, "
        "latency p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
        kSlowClients,
        kIdleClients,
        lat.size(),
        ms(lat[lat.size() / 2]),
        ms(lat[lat.size() * 99 / 100]),
        ms(lat.back()));
    if (!slowClosed.empty() && !idleClosed.empty()) {
        std::printf(
            "[ slow ] closed by the server: slow after %.0f..%.0f ms, idle after %.0f..%.0f "
            "ms\n",
            ms(slowClosed.front()),
            ms(slowClosed.back()),
            ms(idleClosed.front()),
            ms(idleClosed.back()));
    }

    EXPECT_EQ(normal.wrong, 0u);
    EXPECT_EQ(idleAnswered, kIdleClients);
    EXPECT_EQ(slowOpen, 0u) << "slow connections the server did not end";
    EXPECT_EQ(idleOpen, 0u) << "idle connections the server did not end";
    ASSERT_FALSE(slowClosed.empty());
    ASSERT_FALSE(idleClosed.empty());
    // After sorting, front() is the earliest close, so checking it covers them all: at least 1900
    // ms for slow and 2900 ms for idle. The 100 ms allowance absorbs the gap between the server's
    // clock and `since`. Lateness is bounded only by kGiveUp.
    EXPECT_GE(slowClosed.front(), kReadHeaderTimeout - 100ms) << "a slow client cut early";
    EXPECT_GE(idleClosed.front(), kIdleTimeout - 100ms) << "an idle client cut early";
    EXPECT_EQ(slowAnswered, 0u) << "an unfinished header got an answer";
    // One line for each request of the normal client and one for each idle connection's single
    // answer; the slow connections must add none.
    EXPECT_EQ(log.accessLineCount(), lat.size() + kIdleClients);
    EXPECT_EQ(log.malformedAccessLines(), 0u);
}

}  // namespace
}  // namespace reliability
