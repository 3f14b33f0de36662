#include "platform/http/server.hpp"

#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/http/server/connection.hpp"
#include "platform/http/server/listener.hpp"
#include "platform/http/server/sys_error.hpp"
#include "platform/log/logger.hpp"
#include "platform/time/duration.hpp"

namespace platform::http {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// The pause after a failed accept: it starts small, doubles while failures go on, and stays
// bounded so the server picks up again soon once descriptors are free.
constexpr std::chrono::milliseconds kFirstAcceptPause{5};
constexpr std::chrono::milliseconds kMaxAcceptPause{1000};

// Failures that pass by themselves: descriptors or memory run short, or one client gave up.
bool isTemporary(const error_code& ec) {
    if (ec.category() != boost::system::system_category()) {
        return false;
    }
    switch (ec.value()) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case ECONNABORTED:
        case EAGAIN:
        case EINTR:
        case EPROTO:
            return true;
        default:
            return false;
    }
}

// An exception that leaves a completion handler must not end the process; the loop is
// entered again and serving goes on.
void runGuarded(asio::io_context& io) {
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception& e) {
            log::Print(std::string("http: event loop: ") + e.what());
        } catch (...) {
            log::Print("http: event loop: unknown exception");
        }
    }
}

// The cores this process may run on: a server pinned with taskset gets one loop per core it
// has, not one per core of the machine.
std::size_t usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<std::size_t>(CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

struct Server::Impl {
    using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
    using Clock = std::chrono::steady_clock;

    // What one loop needs to accept: its duplicate of the listening socket, and the timer of
    // a pause after a failed accept.
    struct Accepting {
        explicit Accepting(asio::io_context& io) : loop(io), acceptor(io), resume(io) {}
        asio::io_context& loop;
        tcp::acceptor acceptor;
        asio::steady_timer resume;
    };

    HandlerFunc handler;
    ConnectionLimits limits;
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<WorkGuard> guards;
    // One per loop, as contexts. The first loop's acceptor holds the listening socket itself,
    // non-blocking; every other loop waits on a duplicate of it in its own reactor (one open
    // socket still, so a second server cannot bind the port).
    std::vector<std::unique_ptr<Accepting>> accepting;
    std::string localText;
    std::uint16_t port = 0;
    error::Error failure;
    std::atomic<bool> stopping{false};

    // One pause sequence for the listener, whichever loop meets the failure.
    std::mutex pauseMutex;
    std::chrono::milliseconds pause{0};
    Clock::time_point pausedUntil;
    std::atomic<bool> paused{false};

    void acceptOn(Accepting& a);
    void acceptReady(Accepting& a);
    std::optional<Clock::time_point> pauseAfter(const error_code& ec);
    void stopAll() noexcept;
};

// Every loop accepts for itself: a new connection wakes the loops that wait on the listening
// socket, the first to call accept4 takes it and serves it on the spot, and the others find
// nothing. Handing connections from accepting threads to the loops cost two wake-ups in a row
// per connection and left the loops idle between them; waking loops in vain costs less, and
// under load a loop that comes back to the socket takes what has queued, in turns with the
// others.
void Server::Impl::acceptOn(Accepting& a) {
    a.acceptor.async_wait(tcp::acceptor::wait_read, [this, &a](const error_code& ec) {
        if (!ec && !stopping.load()) {
            acceptReady(a);
        }
    });
}

void Server::Impl::acceptReady(Accepting& a) {
    // A loop takes a few connections per turn, so one that is woken first does not take a
    // whole queue from the others.
    constexpr int kAcceptsPerTurn = 4;
    for (int taken = 0; taken < kAcceptsPerTurn;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(a.acceptor.native_handle(),
                                 reinterpret_cast<sockaddr*>(&peer),
                                 &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN) {  // EWOULDBLOCK is the same on Linux
                break;
            }
            const error_code ec(errno, boost::system::system_category());
            const auto until = pauseAfter(ec);
            if (!until) {
                return;
            }
            if (*until > Clock::now()) {
                a.resume.expires_at(*until);
                a.resume.async_wait([this, &a](const error_code& waitEc) {
                    if (!waitEc && !stopping.load()) {
                        acceptOn(a);
                    }
                });
                return;
            }
            continue;
        }
        ++taken;
        if (paused.load(std::memory_order_relaxed)) {
            const std::lock_guard lock(pauseMutex);
            pause = std::chrono::milliseconds{0};
            paused.store(false, std::memory_order_relaxed);
        }
        tcp::endpoint endpoint;
        error_code ec;
        tcp::socket socket(a.loop);
        if (length <= endpoint.capacity()) {
            std::memcpy(endpoint.data(), &peer, length);
            endpoint.resize(length);
            socket.assign(endpoint.protocol(), fd, ec);
        }
        if (!socket.is_open()) {
            ::close(fd);
            continue;
        }
        StartConnection(a.loop, std::move(socket), endpoint, handler, limits);
    }
    acceptOn(a);
}

// After a failed accept: when to try again, or nothing when the failure is final (it is kept
// and serving stops). The first loop to fail logs the pause and sets it; the others wait it
// out, so the log shows one sequence (5 ms, 10 ms, ... 1 s) for the listener.
std::optional<Server::Impl::Clock::time_point> Server::Impl::pauseAfter(const error_code& ec) {
    const auto now = Clock::now();
    if (ec.value() == EINTR) {
        return now;
    }
    std::string text = "accept tcp " + localText + ": " + CallFailureText("accept4", ec);
    std::unique_lock lock(pauseMutex);
    if (stopping.load()) {
        return std::nullopt;
    }
    if (!isTemporary(ec)) {
        if (!failure) {
            failure = error::Error(std::move(text));
        }
        lock.unlock();
        stopAll();
        return std::nullopt;
    }
    if (!paused.load(std::memory_order_relaxed) || now >= pausedUntil) {
        pause = pause.count() == 0 ? kFirstAcceptPause : std::min(pause * 2, kMaxAcceptPause);
        pausedUntil = now + pause;
        paused.store(true, std::memory_order_relaxed);
        std::string line = "http: Accept error: ";
        line.append(text).append("; retrying in ");
        time::AppendDurationText(
            line, std::chrono::duration_cast<std::chrono::nanoseconds>(pause).count());
        log::Print(line);
    }
    return pausedUntil;
}

void Server::Impl::stopAll() noexcept {
    if (stopping.exchange(true)) {
        return;
    }
    // Clients that connect from now on are refused, not left in a queue no loop reads.
    if (const int listener = accepting.front()->acceptor.native_handle(); listener >= 0) {
        ::shutdown(listener, SHUT_RDWR);
    }
    for (auto& io : contexts) {
        io->stop();
    }
}

Server::Server(HandlerFunc handler, ServerOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->limits =
        ConnectionLimits{options.readHeaderTimeout, options.idleTimeout, options.ioTimeout};
    std::size_t threads = options.threads;
    if (threads == 0) {
        threads = usableCores();
    }
    for (std::size_t i = 0; i < threads; ++i) {
        // Each loop is run by exactly one thread, and its sockets and timers are used on that
        // thread alone, so the reactor needs no locks (posting to a loop stays locked).
        impl_->contexts.push_back(
            std::make_unique<asio::io_context>(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO));
        // Asio sets up a loop's socket and timer machinery on first use, which takes
        // descriptors; doing it now means running out of them later cannot break a loop.
        tcp::socket socket(*impl_->contexts.back());
        asio::steady_timer timer(*impl_->contexts.back());
        impl_->guards.push_back(asio::make_work_guard(*impl_->contexts.back()));
        impl_->accepting.push_back(std::make_unique<Impl::Accepting>(*impl_->contexts.back()));
    }
}

Server::~Server() = default;

error::Error Server::listen(std::string_view address) {
    auto acceptor = OpenListener(*impl_->contexts.front(), address);
    if (!acceptor) {
        return acceptor.error();
    }
    error_code ec;
    const tcp::endpoint local = acceptor->local_endpoint(ec);
    impl_->port = local.port();
    impl_->localText = EndpointText(local);
    acceptor->non_blocking(true, ec);
    // Every other loop's duplicate is made now, while no loop runs yet, so serving never needs a
    // descriptor before its first connection.
    for (std::size_t i = 1; i < impl_->accepting.size() && !ec; ++i) {
        const int own = ::dup(acceptor->native_handle());
        if (own < 0) {
            ec = error_code(errno, boost::system::system_category());
            break;
        }
        impl_->accepting[i]->acceptor.assign(local.protocol(), own, ec);
        if (ec) {
            ::close(own);
        }
    }
    if (ec) {
        return error::Error("listen tcp " + std::string(address) + ": " + ec.message());
    }
    impl_->accepting.front()->acceptor = std::move(*acceptor);
    return {};
}

std::uint16_t Server::port() const {
    return impl_->port;
}

error::Error Server::serve() {
    if (!impl_->accepting.front()->acceptor.is_open()) {
        return error::Error("http: serve called before a successful listen");
    }
    try {
        for (auto& a : impl_->accepting) {
            asio::post(a->loop, [this, &a = *a] { impl_->acceptOn(a); });
        }
        std::vector<std::jthread> threads;
        for (std::size_t i = 1; i < impl_->contexts.size(); ++i) {
            threads.emplace_back([io = impl_->contexts[i].get()] { runGuarded(*io); });
        }
        runGuarded(*impl_->contexts.front());
        impl_->stopAll();
    } catch (const std::exception& e) {
        impl_->stopAll();
        return error::Error(std::string("http: serve: ") + e.what());
    }
    return impl_->failure;
}

void Server::stop() {
    impl_->stopAll();
}

}  // namespace platform::http
