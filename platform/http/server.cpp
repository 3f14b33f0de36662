#include "platform/http/server.hpp"

#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "platform/http/server/listener.hpp"
#include "platform/http/server/loop.hpp"

namespace platform::http {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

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

// The server itself keeps only what its loops share: the listening address, the accept
// back-off and stopping; each loop has the rest.
struct Server::Impl {
    HandlerFunc handler;
    ConnectionLimits limits;
    AcceptBackoff backoff{[this] { stopAll(); }};
    std::vector<std::unique_ptr<Loop>> loops;
    std::uint16_t port = 0;

    void stopAll() noexcept;
};

void Server::Impl::stopAll() noexcept {
    if (!backoff.beginStopping()) {
        return;
    }
    // Clients that connect from now on are refused, not left in a queue no loop reads.
    if (const int listener = loops.front()->acceptor().native_handle(); listener >= 0) {
        ::shutdown(listener, SHUT_RDWR);
    }
    for (auto& loop : loops) {
        loop->stop();
    }
}

Server::Server(HandlerFunc handler, ServerOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->limits =
        ConnectionLimits{options.readHeaderTimeout, options.idleTimeout, options.ioTimeout};
    const std::size_t threads = options.threads == 0 ? usableCores() : options.threads;
    for (std::size_t i = 0; i < threads; ++i) {
        impl_->loops.push_back(
            std::make_unique<Loop>(impl_->handler, impl_->limits, impl_->backoff, threads));
    }
}

Server::~Server() = default;

error::Error Server::listen(std::string_view address) {
    auto acceptor = OpenListener(impl_->loops.front()->io(), address);
    if (!acceptor) {
        return acceptor.error();
    }
    error_code ec;
    const tcp::endpoint local = acceptor->local_endpoint(ec);
    impl_->port = local.port();
    impl_->backoff.setLocal(EndpointText(local));
    acceptor->non_blocking(true, ec);
    // Every other loop's duplicate is made now, while no loop runs yet, so serving never needs a
    // descriptor before its first connection.
    for (std::size_t i = 1; i < impl_->loops.size() && !ec; ++i) {
        const int own = ::dup(acceptor->native_handle());
        if (own < 0) {
            ec = error_code(errno, boost::system::system_category());
            break;
        }
        impl_->loops[i]->acceptor().assign(local.protocol(), own, ec);
        if (ec) {
            ::close(own);
        }
    }
    if (ec) {
        return error::Error("listen tcp " + std::string(address) + ": " + ec.message());
    }
    impl_->loops.front()->acceptor() = std::move(*acceptor);
    return {};
}

std::uint16_t Server::port() const {
    return impl_->port;
}

error::Error Server::serve() {
    if (!impl_->loops.front()->acceptor().is_open()) {
        return error::Error("http: serve called before a successful listen");
    }
    try {
        std::vector<std::jthread> threads;
        for (std::size_t i = 1; i < impl_->loops.size(); ++i) {
            threads.emplace_back([loop = impl_->loops[i].get()] { loop->run(); });
        }
        impl_->loops.front()->run();
        impl_->stopAll();
    } catch (const std::exception& e) {
        impl_->stopAll();
        return error::Error(std::string("http: serve: ") + e.what());
    }
    return impl_->backoff.failure();
}

void Server::stop() {
    impl_->stopAll();
}

}  // namespace platform::http
