#include "platform/http/server/loop.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include <boost/asio/post.hpp>

#include "platform/http/server/connection.hpp"
#include "platform/log/logger.hpp"

namespace platform::http {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// A loop takes a few connections per turn, so one that is woken first does not take a whole
// queue from the others. When so many are waiting that every loop could take a full turn of
// them, as many as a turn takes second looks, it takes that many: four per turn left ten
// thousand clients that had connected at once waiting for seconds to be taken on one core.
constexpr int kAcceptsPerTurn = 4;
constexpr int kMostAcceptsPerTurn = 64;

}  // namespace

Loop::Loop(const HandlerFunc& handler,
           const ConnectionLimits& limits,
           AcceptBackoff& backoff,
           std::size_t loops)
    : io_(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO),
      guard_(asio::make_work_guard(io_)),
      deadlines_(io_),
      workers_(io_),
      acceptor_(io_),
      resume_(io_),
      handler_(handler),
      limits_(limits),
      backoff_(backoff),
      loops_(std::max<std::size_t>(loops, 1)) {
    // Asio sets up a loop's socket machinery on first use, which takes descriptors; doing it
    // now means running out of them later cannot break a loop.
    tcp::socket socket(io_);
}

// The connections still on the loop go while it exists: those its workers hold first, then,
// as the io_context goes, those its pending waits own.
Loop::~Loop() {
    workers_.shutdown();
    deadlines_.shutdown();
}

// An exception that leaves a completion handler must not end the process; the loop is
// entered again and serving goes on. One that left accepting (an allocation failing while a
// connection is made) took the loop's way back to the listening socket with it, so that is
// armed again: otherwise new clients would wait in the queue of a process that looks alive.
void Loop::run() {
    acceptArmed_ = true;
    asio::post(io_, [this] {
        acceptArmed_ = false;
        acceptOn();
    });
    for (;;) {
        try {
            io_.run();
            return;
        } catch (const std::exception& e) {
            log::Print(std::string("http: event loop: ") + e.what());
        } catch (...) {
            log::Print("http: event loop: unknown exception");
        }
        if (!acceptArmed_ && !backoff_.stopping()) {
            acceptOn();
        }
    }
}

// Every loop accepts for itself: a new connection wakes the loops that wait on the listening
// socket, the first to call accept4 takes it and serves it on the spot, and the others find
// nothing. Handing connections from accepting threads to the loops cost two wake-ups in a row
// per connection and left the loops idle between them; waking loops in vain costs less, and
// under load a loop that comes back to the socket takes what has queued, in turns with the
// others.
void Loop::acceptOn() {
    acceptArmed_ = true;
    acceptor_.async_wait(tcp::acceptor::wait_read, [this](const error_code& ec) {
        acceptArmed_ = false;
        if (!ec && !backoff_.stopping()) {
            acceptReady();
        }
    });
}

// While a crowd waits, the loop comes back as soon as the work already queued is done, not
// when its poller next hands out the listening socket among thousands of ready ones.
void Loop::acceptReadyLater() {
    acceptArmed_ = true;
    asio::post(io_, [this] {
        acceptArmed_ = false;
        if (!backoff_.stopping()) {
            acceptReady();
        }
    });
}

void Loop::resumeAcceptingAt(AcceptBackoff::Clock::time_point until) {
    acceptArmed_ = true;
    resume_.expires_at(until);
    resume_.async_wait([this](const error_code& ec) {
        acceptArmed_ = false;
        if (!ec && !backoff_.stopping()) {
            acceptOn();
        }
    });
}

void Loop::acceptReady() {
    int turn = kAcceptsPerTurn;
    int taken = 0;
    while (taken < turn) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(acceptor_.native_handle(),
                                 reinterpret_cast<sockaddr*>(&peer),
                                 &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN) {  // EWOULDBLOCK is the same on Linux
                break;
            }
            const auto until =
                backoff_.pauseAfter(error_code(errno, boost::system::system_category()));
            if (!until) {
                return;
            }
            if (*until > AcceptBackoff::Clock::now()) {
                resumeAcceptingAt(*until);
                return;
            }
            continue;
        }
        if (++taken == kAcceptsPerTurn) {
            turn = acceptsThisTurn();
        }
        backoff_.accepted();
        tcp::endpoint endpoint;
        error_code ec;
        tcp::socket socket(io_);
        if (length <= endpoint.capacity()) {
            std::memcpy(endpoint.data(), &peer, length);
            endpoint.resize(length);
            socket.assign(endpoint.protocol(), fd, ec);
        }
        if (!socket.is_open()) {
            ::close(fd);
            continue;
        }
        if (acceptFault_) {
            acceptFault_();
        }
        Connection::start(std::make_unique<Connection>(*this, std::move(socket), endpoint));
    }
    if (taken == kMostAcceptsPerTurn) {
        acceptReadyLater();
        return;
    }
    acceptOn();
}

// Asked only once a turn has taken its first few, so a lone new client costs no extra call.
int Loop::acceptsThisTurn() noexcept {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(acceptor_.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
        return kAcceptsPerTurn;
    }
    // On a listening socket the kernel counts here the connections waiting to be accepted.
    const bool crowded = info.tcpi_unacked >= kMostAcceptsPerTurn * loops_;
    return crowded ? kMostAcceptsPerTurn : kAcceptsPerTurn;
}

}  // namespace platform::http
