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

#include "platform/http/server/endpoint_text.hpp"
#include "platform/http/server/listener.hpp"
#include "platform/http/server/loop.hpp"
#include "platform/http/server/sys_error.hpp"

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

// The listening socket, once Asio has let go of it.
class ListeningSocket {
  public:
    ListeningSocket() = default;
    ~ListeningSocket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    void reset(int fd) noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    int get() const noexcept { return fd_; }

  private:
    int fd_ = -1;
};

// The server itself keeps only what its loops share: the listening socket and address, the
// accept back-off and stopping; each loop has the rest. The socket outlives the loops, which
// watch it.
struct Server::Impl {
    HandlerFunc handler;
    ConnectionLimits limits;
    ServingStop stop{[this] { stopAll(); }};
    AcceptBackoff backoff{stop};
    ListeningSocket listening;
    std::unique_ptr<ConnectionShares> shares;
    std::vector<std::unique_ptr<Loop>> loops;
    std::uint16_t port = 0;

    // Called once, through `stop`.
    void stopAll() noexcept;
};

void Server::Impl::stopAll() noexcept {
    // Clients that connect from now on are refused, not left in a queue no loop reads.
    if (listening.get() >= 0) {
        ::shutdown(listening.get(), SHUT_RDWR);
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
    impl_->shares = std::make_unique<ConnectionShares>(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        impl_->loops.push_back(std::make_unique<Loop>(
            impl_->handler, impl_->limits, impl_->backoff, impl_->stop, *impl_->shares, i));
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
    // One socket watched by every loop: a second server still cannot bind the port, and each
    // loop's poller holds the socket as that loop needs it (see ListenerWatch). Asio lets go of
    // it first, as each loop registers it itself.
    const int fd = ec ? -1 : acceptor->release(ec);
    if (ec) {
        return error::Error("listen tcp " + std::string(address) + ": " + ec.message());
    }
    impl_->listening.reset(fd);
    for (auto& loop : impl_->loops) {
        if (const error_code watchEc = loop->listenOn(fd)) {
            impl_->listening.reset(-1);
            return error::Error("listen tcp " + std::string(address) + ": " +
                                CallFailureText("epoll_ctl", watchEc));
        }
    }
    return {};
}

std::uint16_t Server::port() const {
    return impl_->port;
}

error::Error Server::serve() {
    if (impl_->listening.get() < 0) {
        return error::Error("http: serve called before a successful listen");
    }
    try {
        std::vector<std::jthread> threads;
        for (std::size_t i = 1; i < impl_->loops.size(); ++i) {
            threads.emplace_back([loop = impl_->loops[i].get()] { loop->run(); });
        }
        impl_->loops.front()->run();
        impl_->stop.stopAll();
    } catch (const std::exception& e) {
        impl_->stop.stopAll();
        return error::Error(std::string("http: serve: ") + e.what());
    }
    return impl_->stop.failure();
}

void Server::stop() {
    impl_->stop.stopAll();
}

}  // namespace platform::http
