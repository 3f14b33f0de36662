/*
 * Drives a schedule of requests over many connections and reports how many answers came and how
 * many were wrong. Each thread runs one driver with its own connections and epoll set, and a
 * connection has at most one request in flight: an answer is parsed, compared with its schedule
 * entry, and triggers the next request or a reconnect. The drivers share a request counter,
 * tallies and a stall flag, which are atomic, and a list of failure texts behind a mutex. Results
 * are gathered once the threads have been joined.
 */
#include "tests/reliability/load.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/support/http_client.hpp"

namespace reliability {
namespace {

using test_support::Answer;
using test_support::ConnectLoopback;
using test_support::ParseAnswer;

using Clock = std::chrono::steady_clock;

// Limits the stored texts only; the count of failures goes on past it.
constexpr std::size_t kKeptFailures = 20;
constexpr std::size_t kShownBytes = 200;
// Used both for waiting on events and for waiting until a full send buffer drains.
constexpr int kWaitMs = 1000;

struct Shared {
    // The plan is held by reference and must outlive this object. The tallies are sized here
    // because a vector of atomics can't grow later: its elements can't be moved.
    explicit Shared(const LoadPlan& p) : plan(p), perExchange(p.schedule.size()) {}

    void fail(std::string what) {
        ++wrong;
        std::lock_guard lock(mutex);
        if (failures.size() < kKeptFailures) {
            failures.push_back(std::move(what));
        }
    }

    const LoadPlan& plan;
    std::atomic<std::size_t> issued{0};
    std::atomic<std::size_t> answered{0};
    std::atomic<std::size_t> wrong{0};
    std::atomic<std::size_t> reconnects{0};
    // Set by the first driver that gives up; the others see it when their current wait returns.
    std::atomic<bool> stalled{false};
    std::vector<std::atomic<std::size_t>> perExchange;
    std::mutex mutex;
    std::vector<std::string> failures;
};

struct Conn {
    int fd = -1;
    std::size_t next = 0;     // schedule index of the next request
    std::size_t waiting = 0;  // schedule index of the request in flight
    bool inFlight = false;
    bool awaitingClose = false;
    // Bytes received but not yet parsed into an answer.
    std::string in;
};

std::string shown(std::string_view bytes) {
    std::string out(bytes.substr(0, kShownBytes));
    for (char& c : out) {
        if (c == '\r' || c == '\n') {
            c = '|';
        }
    }
    return out;
}

// Empty when `a` is the answer `x` expects; otherwise what differs.
std::string difference(const Exchange& x, const Answer& a) {
    std::string diff;
    if (a.status != x.status) {
        diff += " status " + std::to_string(a.status);
    }
    if (a.body != x.body) {
        diff += " body [" + shown(a.body) + "]";
    }
    for (const auto& [name, value] : x.headers) {
        if (a.header(name) != value) {
            diff += " " + name + ": " + a.header(name).value_or("(none)");
        }
    }
    // Works both ways: a missing close and an unexpected one both count as a difference.
    if ((a.header("Connection") == "close") != x.closes) {
        diff += " Connection: " + a.header("Connection").value_or("(none)");
    }
    return diff.empty() ? diff : "request [" + shown(x.request) + "] got" + diff;
}

// One client thread and its share of the connections, driven through one epoll set.
class Driver {
  public:
    Driver(Shared& shared, std::size_t firstConn, std::size_t count)
        : shared_(shared), conns_(count), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
        for (std::size_t i = 0; i < count; ++i) {
            // Spreads the starting points over the schedule, so that connections don't all send
            // the same request at once. With ten entries, connections 0, 1 and 2 start at 0, 9 and
            // 8. The schedule must not be empty, or the remainder would divide by zero.
            conns_[i].next = ((firstConn + i) * 7919) % shared_.plan.schedule.size();
        }
    }
    ~Driver() {
        for (Conn& c : conns_) {
            closeConn(c);
        }
        ::close(epoll_);
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    void run() {
        for (Conn& c : conns_) {
            if (open(c)) {
                issue(c);
            }
        }
        auto lastProgress = Clock::now();
        epoll_event events[64];
        while (open_ > 0 && !shared_.stalled) {
            const int n = ::epoll_wait(epoll_, events, 64, kWaitMs);
            if (n > 0) {
                // Any event on any connection restarts the clock, so a stall means that this
                // driver's whole share has gone quiet.
                lastProgress = Clock::now();
            } else if (Clock::now() - lastProgress > shared_.plan.stallLimit) {
                shared_.fail("no answer for " + std::to_string(shared_.plan.stallLimit.count()) +
                             " s on " + std::to_string(open_) + " connections");
                shared_.stalled = true;
            }
            // A failed wait returns -1, which skips this loop.
            for (int i = 0; i < n; ++i) {
                onReadable(*static_cast<Conn*>(events[i].data.ptr));
            }
        }
    }

  private:
    bool open(Conn& c) {
        c.fd = ConnectLoopback(shared_.plan.port);
        // Clears what the old connection left behind but keeps `next`, so a reopened connection
        // carries on in the schedule.
        c.in.clear();
        c.inFlight = false;
        c.awaitingClose = false;
        if (c.fd < 0) {
            // The connection isn't counted in `open_`, so the driver goes on without it and can
            // still finish.
            shared_.fail("connect failed: errno " + std::to_string(errno));
            return false;
        }
        ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.ptr = &c;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &ev);
        ++open_;
        return true;
    }

    void closeConn(Conn& c) {
        // The check lets the destructor call this for connections that are already closed without
        // lowering `open_` twice.
        if (c.fd >= 0) {
            ::close(c.fd);
            c.fd = -1;
            --open_;
        }
    }

    // Sends the connection's next request, or closes it once every request is handed out.
    void issue(Conn& c) {
        // Each call draws a number from the shared counter: with 100 requests, 0 to 99 are sent
        // and a connection drawing 100 or more closes.
        if (shared_.issued.fetch_add(1) >= shared_.plan.requests) {
            closeConn(c);
            return;
        }
        const Exchange& x = shared_.plan.schedule[c.next];
        // Kept separately because `next` moves on at once, while the answer must be checked
        // against this entry.
        c.waiting = c.next;
        c.inFlight = true;
        c.next = (c.next + 1) % shared_.plan.schedule.size();
        std::string_view bytes = x.request;
        while (!bytes.empty()) {
            // The flag turns a write to a closed peer into an error instead of a signal that would
            // end the process. A partial send continues with the remaining bytes.
            const ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            pollfd p{c.fd, POLLOUT, 0};
            // The socket is non-blocking, so a full buffer gives EAGAIN; the wait for room holds
            // up this driver's other connections too.
            if (n < 0 && errno == EAGAIN && ::poll(&p, 1, kWaitMs) > 0) {
                continue;
            }
            break;  // a broken connection shows on the read side
        }
    }

    void reopen(Conn& c) {
        closeConn(c);
        ++shared_.reconnects;
        if (open(c)) {
            issue(c);
        }
    }

    void onReadable(Conn& c) {
        char chunk[16384];
        for (;;) {
            const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                c.in.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            // Either way the loop may stop: epoll is level-triggered here and reports the socket
            // again if bytes remain.
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                break;
            }
            // The last answer can arrive together with the end of the stream, so it is taken
            // before the ending is judged.
            takeAnswers(c);
            // Taking an answer may have led to `issue`, which closes the connection when no
            // requests are left; reopening it would be wrong then.
            if (c.fd < 0) {
                return;
            }
            // An ending is expected only after an answer that announces it and with no bytes left
            // over.
            if (!c.awaitingClose || !c.in.empty()) {
                shared_.fail("connection ended early, request [" +
                             shown(shared_.plan.schedule[c.waiting].request) + "], unread [" +
                             shown(c.in) + "]");
            }
            reopen(c);
            return;
        }
        takeAnswers(c);
    }

    void takeAnswers(Conn& c) {
        for (;;) {
            std::size_t consumed = 0;
            bool malformed = false;
            const auto a = ParseAnswer(c.in, consumed, malformed);
            if (malformed) {
                shared_.fail("malformed answer [" + shown(c.in) + "]");
                // Dropped so that the same bytes aren't reported again on the next read.
                c.in.clear();
                return;
            }
            if (!a) {
                return;
            }
            c.in.erase(0, consumed);
            if (!c.inFlight || c.awaitingClose) {
                shared_.fail("answer nobody asked for [" + shown(a->body) + "]");
                continue;
            }
            check(c, *a);
        }
    }

    void check(Conn& c, const Answer& a) {
        const Exchange& x = shared_.plan.schedule[c.waiting];
        // Cleared before `issue` below, which sets it again for the next request.
        c.inFlight = false;
        if (std::string diff = difference(x, a); !diff.empty()) {
            shared_.fail(std::move(diff));
        }
        ++shared_.perExchange[c.waiting];
        // `fetch_add` returns the old value, so exactly one thread can see the count reach the
        // checkpoint. The callback runs on that thread while the other drivers go on.
        if (shared_.answered.fetch_add(1) + 1 == shared_.plan.checkpointAt &&
            shared_.plan.checkpoint) {
            shared_.plan.checkpoint();
        }
        if (x.closes) {
            c.awaitingClose = true;  // the server's EOF comes next; then a new connection
        } else {
            issue(c);
        }
    }

    Shared& shared_;
    std::vector<Conn> conns_;  // never resized: epoll holds pointers into it
    int epoll_;
    std::size_t open_ = 0;
};

}  // namespace

LoadReport RunLoad(const LoadPlan& plan) {
    Shared shared(plan);
    const auto start = Clock::now();
    {
        std::vector<std::unique_ptr<Driver>> drivers;
        std::size_t first = 0;
        for (std::size_t t = 0; t < plan.threads; ++t) {
            // The remainder goes to the first threads: 10 connections on 4 threads make 3, 3, 2
            // and 2, starting at 0, 3, 6 and 8.
            const std::size_t count =
                plan.connections / plan.threads + (t < plan.connections % plan.threads ? 1 : 0);
            drivers.push_back(std::make_unique<Driver>(shared, first, count));
            first += count;
        }
        // Declared after the drivers, so at the end of the block the threads are joined before the
        // drivers they use are destroyed. From then on the shared results can be read without the
        // lock.
        std::vector<std::jthread> threads;
        for (auto& d : drivers) {
            threads.emplace_back([&d] { d->run(); });
        }
    }
    LoadReport report;
    report.elapsed = Clock::now() - start;
    report.answered = shared.answered;
    report.wrong = shared.wrong;
    report.reconnects = shared.reconnects;
    for (const auto& n : shared.perExchange) {
        report.perExchange.push_back(n);
    }
    report.firstFailures = shared.failures;
    return report;
}

}  // namespace reliability
