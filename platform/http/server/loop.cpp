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

// A loop takes one connection per turn, as the listening socket is reported to it again while
// more wait: a turn that went on until accept4 found nothing would pay that call for nearly
// every connection, and a loop woken first would take what the others could. When so many are
// waiting that every loop could take a full turn of them, as many as a turn of pending reads takes,
// it takes that many: taking few per turn left ten thousand clients that had connected at once
// waiting for seconds to be taken on one core.
constexpr int kMostAcceptsPerTurn = 64;
// Whether a crowd waits costs a system call to ask, so it is asked only after this many turns in
// a row have each found a connection; a turn that finds none shows there is no crowd.
constexpr unsigned kTurnsBeforeCrowdLook = 64;

}  // namespace

Loop::Loop(const HandlerFunc& handler,
           const ConnectionLimits& limits,
           AcceptBackoff& backoff,
           const ServingStop& stop,
           ConnectionShares& shares,
           std::size_t index)
    : shares_(shares),
      index_(index),
      io_(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO),
      guard_(asio::make_work_guard(io_)),
      deadlines_(io_),
      workers_(io_),
      listener_(io_, &Loop::listenerReady, this),
      resume_(io_),
      handler_(handler),
      limits_(limits),
      backoff_(backoff),
      stop_(stop) {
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
// Likewise one that left the reads of answered connections took the turn that would read the
// rest of them, which would otherwise wait for another connection of the loop to answer.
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
        if (!acceptArmed_ && !stop_.stopping()) {
            acceptOn();
        }
        workers_.resumeReads();
    }
}

error_code Loop::listenOn(int fd) {
    return listener_.watch(fd);
}

// Every loop accepts for itself: the listening socket is in each loop's poller, which wakes one
// loop that sleeps there per new connection, and that loop takes it and serves it on the spot.
// Handing connections from accepting threads to the loops cost two wake-ups in a row per
// connection and left the loops idle between them. Under load a loop that comes back to the
// socket takes what has queued, in turns with the others.
void Loop::acceptOn() {
    acceptArmed_ = true;
    listener_.wait();
}

void Loop::listenerReady(void* loop, ReadableWait::Outcome outcome) {
    auto& self = *static_cast<Loop*>(loop);
    if (outcome == ReadableWait::Outcome::Dropped) {
        return;
    }
    self.acceptArmed_ = false;
    if (outcome == ReadableWait::Outcome::Readable && !self.stop_.stopping()) {
        self.acceptReady(Arrivals::Park);
    }
}

// While a crowd waits, the loop comes back as soon as the work already queued is done, not
// when its poller next hands out the listening socket among thousands of ready ones.
void Loop::acceptReadyLater() {
    acceptArmed_ = true;
    asio::post(io_, [this] {
        acceptArmed_ = false;
        if (!stop_.stopping()) {
            acceptReady(Arrivals::ReadFirst);
        }
    });
}

// The socket leaves the poller for the pause: it is watched level-triggered, and the connection
// that could not be accepted would be reported at every poll until the pause ends.
void Loop::resumeAcceptingAt(AcceptBackoff::Clock::time_point until) {
    acceptArmed_ = true;
    listener_.pause();
    resume_.expires_at(until);
    resume_.async_wait([this](const error_code& ec) {
        acceptArmed_ = false;
        if (ec || stop_.stopping()) {
            return;
        }
        if (const error_code back = listener_.resume()) {
            if (const auto again = backoff_.pauseAfter(back)) {
                resumeAcceptingAt(*again);
            }
            return;
        }
        lastStep_ = shares_.steppedBack();  // added again, the loop is last in the queue
        acceptOn();
    });
}

void Loop::connectionWoken() {
    if (++wokenSinceAccept_ < wokenBeforeAcceptLook_) {
        return;
    }
    if (listener_.paused() || stop_.stopping()) {
        wokenSinceAccept_ = 0;
        return;
    }
    const unsigned grown = std::min(2 * wokenBeforeAcceptLook_, kMostWokenBeforeAcceptLook);
    if (acceptReady(Arrivals::ReadFirst) == 0) {
        wokenBeforeAcceptLook_ = grown;
    }
}

int Loop::acceptReady(Arrivals arrivals) {
    wokenSinceAccept_ = 0;
    wokenBeforeAcceptLook_ = kLeastWokenBeforeAcceptLook;
    const int turn = crowded_ ? kMostAcceptsPerTurn : 1;
    int taken = 0;
    while (taken < turn) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listener_.fd(),
                                 reinterpret_cast<sockaddr*>(&peer),
                                 &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN) {  // EWOULDBLOCK is the same on Linux
                crowded_ = false;
                break;
            }
            const auto until =
                backoff_.pauseAfter(error_code(errno, boost::system::system_category()));
            if (!until) {
                return taken;
            }
            if (*until > AcceptBackoff::Clock::now()) {
                resumeAcceptingAt(*until);
                return taken;
            }
            continue;
        }
        ++taken;
        backoff_.accepted();
        takeConnection(fd, peer, length, arrivals);
    }
    if (taken == 0) {
        takenInARow_ = 0;
    } else if (!crowded_ && ++takenInARow_ == kTurnsBeforeCrowdLook) {
        takenInARow_ = 0;
        crowded_ = crowdWaits();
    }
    if (crowded_ && taken == turn) {
        acceptReadyLater();
        return taken;
    }
    acceptOn();
    return taken;
}

void Loop::takeConnection(int fd,
                          const sockaddr_storage& peer,
                          socklen_t length,
                          Arrivals arrivals) {
    tcp::endpoint endpoint;
    tcp::socket socket(io_);
    error_code ec = asio::error::address_family_not_supported;
    if (length <= endpoint.capacity()) {
        std::memcpy(endpoint.data(), &peer, length);
        endpoint.resize(length);
        ec = AdoptAccepted(socket, endpoint.protocol(), fd);
    }
    if (ec) {
        ::close(fd);
        return;
    }
    if (acceptFault_) {
        acceptFault_();
    }
    auto conn = std::make_unique<Connection>(*this, std::move(socket), endpoint);
    if (arrivals == Arrivals::ReadFirst) {
        workers_.readAfterTurn(std::move(conn));
    } else {
        Connection::start(std::move(conn));
    }
}

bool Loop::crowdWaits() noexcept {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(listener_.fd(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
        return false;
    }
    // On a listening socket the kernel counts here the connections waiting to be accepted.
    return info.tcpi_unacked >= kMostAcceptsPerTurn * shares_.loops();
}

// Clients that open their connections one after another while the loops sleep would otherwise
// all land on the first loop, which the kernel wakes first for each one, and stay there: a pool
// warming up, or a proxy's connections to this instance. So a loop that holds more than its
// share steps back to the end of the listening socket's queue of sleeping loops, before the
// answer goes out, and the client's next connection wakes another loop. It asks when a
// connection stays after its first answer, not when one is accepted: a client that leaves after
// one answer is gone before the next one comes, and stepping back for it would cost two
// epoll_ctl a connection for nothing. A loop that was the last to step back is at the end
// already. Nor does a loop with other work queued step back: it is not asleep when the next
// client comes, so the kernel passes it over anyway, and when thousands of clients connect at
// once the loops would step back for nearly every one of them.
void Loop::connectionStays() {
    if (!listener_.canStepBack() || workers_.hasQueued() || shares_.stillLast(lastStep_) ||
        !shares_.aboveShare(index_)) {
        return;
    }
    lastStep_ = shares_.steppedBack();
    if (const error_code ec = listener_.stepBack()) {
        if (const auto until = backoff_.pauseAfter(ec)) {
            resumeAcceptingAt(*until);
        }
    }
}

}  // namespace platform::http
