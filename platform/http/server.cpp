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

#include "platform/http/connection.hpp"
#include "platform/http/listener.hpp"
#include "platform/http/sys_error.hpp"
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

// An accepted socket on its way to its loop: closed if it never gets there (a loop stopped
// with the handover still queued).
class UniqueFd {
  public:
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const noexcept { return fd_; }
    void release() noexcept { fd_ = -1; }

  private:
    int fd_;
};

}  // namespace

struct Server::Impl {
    using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

    HandlerFunc handler;
    ConnectionLimits limits;
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<WorkGuard> guards;
    // The listening socket, owned here rather than by an Asio acceptor: registered with a loop's
    // reactor, every connection arriving would wake that loop as well as its accepter.
    int listener = -1;
    std::string localText;
    std::uint16_t port = 0;
    error::Error failure;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> next{0};

    // One pause sequence for the listener, whichever accepter meets the failure.
    std::mutex pauseMutex;
    std::chrono::milliseconds pause{0};
    std::chrono::steady_clock::time_point pausedUntil;
    std::atomic<bool> paused{false};

    void acceptInto();
    void handOver(asio::io_context& loop, int fd, const sockaddr_storage& peer, socklen_t length);
    bool waitAfter(const error_code& ec);
    void stopAll() noexcept;
};

// There are as many accepters as loops, threads blocked in accept4 on the one listening
// socket. The kernel wakes one blocked accepter per connection (accept waits are exclusive),
// so no thread is woken in vain and no loop accepts for all the others, which made that loop
// the ceiling for short connections. Connections go to the loops in turn.
void Server::Impl::acceptInto() {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(
            listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            if (paused.load(std::memory_order_relaxed)) {
                const std::lock_guard lock(pauseMutex);
                pause = std::chrono::milliseconds{0};
                paused.store(false, std::memory_order_relaxed);
            }
            handOver(*contexts[next.fetch_add(1, std::memory_order_relaxed) % contexts.size()],
                     fd,
                     peer,
                     length);
            continue;
        }
        const error_code ec(errno, boost::system::system_category());
        if (stopping.load() || !waitAfter(ec)) {
            return;
        }
    }
}

// The socket joins its loop's reactor on the loop's own thread: registering it from the
// accepter measured slower, the accepters then contending for the reactor's lock.
void Server::Impl::handOver(asio::io_context& loop,
                            int fd,
                            const sockaddr_storage& peer,
                            socklen_t length) {
    UniqueFd owned(fd);
    tcp::endpoint endpoint;
    if (length > endpoint.capacity()) {
        return;
    }
    std::memcpy(endpoint.data(), &peer, length);
    endpoint.resize(length);
    asio::post(loop, [this, &loop, owned = std::move(owned), endpoint]() mutable {
        error_code ec;
        tcp::socket socket(loop);
        socket.assign(endpoint.protocol(), owned.get(), ec);
        if (ec) {
            return;
        }
        owned.release();
        StartConnection(loop, std::move(socket), endpoint, handler, limits);
    });
}

// After a failed accept: false when it is final (the failure is kept and serving stops), else
// true once the pause is over. The first accepter to fail logs the pause and sets it; the
// others wait it out, so the log shows one sequence (5 ms, 10 ms, ... 1 s) for the listener.
bool Server::Impl::waitAfter(const error_code& ec) {
    if (ec.value() == EINTR) {
        return true;
    }
    std::string text = "accept tcp " + localText + ": " + CallFailureText("accept4", ec);
    std::unique_lock lock(pauseMutex);
    if (!isTemporary(ec)) {
        if (!failure) {
            failure = error::Error(std::move(text));
        }
        lock.unlock();
        stopAll();
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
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
    const auto until = pausedUntil;
    lock.unlock();
    std::this_thread::sleep_until(until);
    return !stopping.load();
}

void Server::Impl::stopAll() noexcept {
    if (stopping.exchange(true)) {
        return;
    }
    // A listening socket shut down wakes every accepter blocked on it.
    if (listener >= 0) {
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
        // thread alone, so the reactor needs no locks; the accepters only post to the loop,
        // which stays locked.
        impl_->contexts.push_back(
            std::make_unique<asio::io_context>(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO));
        // Asio sets up a loop's socket and timer machinery on first use, which takes
        // descriptors; doing it now means running out of them later cannot break a loop.
        tcp::socket socket(*impl_->contexts.back());
        asio::steady_timer timer(*impl_->contexts.back());
        impl_->guards.push_back(asio::make_work_guard(*impl_->contexts.back()));
    }
}

Server::~Server() {
    if (impl_->listener >= 0) {
        ::close(impl_->listener);
    }
}

error::Error Server::listen(std::string_view address) {
    auto acceptor = OpenListener(*impl_->contexts.front(), address);
    if (!acceptor) {
        return acceptor.error();
    }
    error_code ec;
    const tcp::endpoint local = acceptor->local_endpoint(ec);
    impl_->port = local.port();
    impl_->localText = EndpointText(local);
    impl_->listener = acceptor->release(ec);
    if (ec) {
        return error::Error("listen tcp " + std::string(address) + ": " + ec.message());
    }
    return {};
}

std::uint16_t Server::port() const {
    return impl_->port;
}

error::Error Server::serve() {
    if (impl_->listener < 0) {
        return error::Error("http: serve called before a successful listen");
    }
    try {
        std::vector<std::jthread> threads;
        for (std::size_t i = 1; i < impl_->contexts.size(); ++i) {
            threads.emplace_back([io = impl_->contexts[i].get()] { runGuarded(*io); });
        }
        for (std::size_t i = 0; i < impl_->contexts.size(); ++i) {
            threads.emplace_back([this] { impl_->acceptInto(); });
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
