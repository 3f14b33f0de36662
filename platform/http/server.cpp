#include "platform/http/server.hpp"

#include <sched.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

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

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// The pause after a failed accept: it starts small, doubles while failures go on, and stays
// bounded so the server picks up again soon once descriptors are free.
constexpr std::chrono::milliseconds kFirstAcceptPause{5};
constexpr std::chrono::milliseconds kMaxAcceptPause{1000};
// Connections taken in one go when several are waiting.
constexpr std::size_t kAcceptBurst = 64;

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

    HandlerFunc handler;
    ConnectionLimits limits;
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<WorkGuard> guards;
    std::optional<tcp::acceptor> acceptor;
    std::string localText;
    std::uint16_t port = 0;
    std::size_t next = 0;
    error::Error failure;
    std::atomic<bool> stopping{false};

    Awaitable<void> acceptLoop();
    Awaitable<error_code> acceptOne();
    Awaitable<void> pauseAfter(std::string_view failureText, std::chrono::milliseconds& pause);
    void stopAll() noexcept;
};

Awaitable<void> Server::Impl::acceptLoop() {
    std::chrono::milliseconds pause{0};
    while (!stopping.load()) {
        const error_code ec = co_await acceptOne();
        if (!ec) {
            pause = std::chrono::milliseconds{0};
            continue;
        }
        if (stopping.load()) {
            break;
        }
        std::string text = "accept tcp " + localText + ": " + CallFailureText("accept4", ec);
        if (!isTemporary(ec)) {
            failure = error::Error(std::move(text));
            break;
        }
        co_await pauseAfter(text, pause);
    }
    stopAll();
}

// Accepts the connections waiting, each onto the next event loop in turn, and starts serving
// them. After the first, the rest of a burst is taken at once (up to a bound) instead of one
// per trip through this loop's queue, which under load holds every ready connection's work.
// Asio reports some failures, such as running out of descriptors while setting up, by
// throwing; they are turned back into the error they carry so the retry rule covers them too.
Awaitable<error_code> Server::Impl::acceptOne() {
    try {
        tcp::endpoint peer;
        asio::io_context* loop = contexts[next % contexts.size()].get();
        auto [ec, socket] = co_await acceptor->async_accept(*loop, peer, kNoThrow);
        for (std::size_t taken = 0; !ec; ++taken) {
            StartConnection(*loop, std::move(socket), peer, handler, limits);
            loop = contexts[++next % contexts.size()].get();
            if (taken == kAcceptBurst) {
                break;
            }
            socket = acceptor->accept(*loop, peer, ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                co_return error_code{};
            }
        }
        co_return ec;
    } catch (const boost::system::system_error& e) {
        co_return e.code();
    } catch (const std::bad_alloc&) {
        co_return error_code(ENOMEM, boost::system::system_category());
    }
}

Awaitable<void> Server::Impl::pauseAfter(std::string_view failureText,
                                         std::chrono::milliseconds& pause) {
    pause = pause.count() == 0 ? kFirstAcceptPause : std::min(pause * 2, kMaxAcceptPause);
    std::string line = "http: Accept error: ";
    line.append(failureText).append("; retrying in ");
    time::AppendDurationText(line,
                             std::chrono::duration_cast<std::chrono::nanoseconds>(pause).count());
    log::Print(line);
    asio::steady_timer timer(co_await asio::this_coro::executor, pause);
    co_await timer.async_wait(kNoThrow);
}

void Server::Impl::stopAll() noexcept {
    stopping.store(true);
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
        // Each loop is run by exactly one thread, so Asio may skip its internal locking.
        impl_->contexts.push_back(std::make_unique<asio::io_context>(1));
        // Asio sets up a loop's socket and timer machinery on first use, which takes
        // descriptors; doing it now means running out of them later cannot break a loop.
        tcp::socket socket(*impl_->contexts.back());
        asio::steady_timer timer(*impl_->contexts.back());
        impl_->guards.push_back(asio::make_work_guard(*impl_->contexts.back()));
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
    // Accepting a burst must stop, not block, once no connection is left waiting.
    acceptor->non_blocking(true, ec);
    if (ec) {
        return error::Error("listen tcp " + std::string(address) + ": " +
                            CallFailureText("ioctl", ec));
    }
    impl_->acceptor.emplace(std::move(*acceptor));
    return {};
}

std::uint16_t Server::port() const {
    return impl_->port;
}

error::Error Server::serve() {
    if (!impl_->acceptor) {
        return error::Error("http: serve called before a successful listen");
    }
    try {
        asio::co_spawn(
            *impl_->contexts.front(), impl_->acceptLoop(), [this](const std::exception_ptr& e) {
                if (e) {
                    impl_->failure = error::Error("http: accept loop failed");
                    impl_->stopAll();
                }
            });
        std::vector<std::jthread> workers;
        for (std::size_t i = 1; i < impl_->contexts.size(); ++i) {
            workers.emplace_back([io = impl_->contexts[i].get()] { runGuarded(*io); });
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
