#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/http/handler.hpp"
#include "platform/http/server/accept_backoff.hpp"
#include "platform/http/server/answer.hpp"
#include "platform/http/server/connection_shares.hpp"
#include "platform/http/server/deadlines.hpp"
#include "platform/http/server/readiness.hpp"
#include "platform/http/server/serving_stop.hpp"
#include "platform/http/server/workers.hpp"
#include "platform/http/server/workspace.hpp"

namespace platform::http {

// The time limits of a connection.
struct ConnectionLimits {
    std::chrono::steady_clock::duration readHeader;
    std::chrono::steady_clock::duration idle;
    std::chrono::steady_clock::duration io;
};

// One event loop, run by one thread, and everything of the server that lives on it: its
// io_context, its share of accepting on the listening socket (the socket's registration in its
// poller and the timer of a pause after a failed accept), its deadline watch, its workers, its
// workspace pool and its HTTP date. Its sockets and timers are used on its thread alone, so its
// reactor runs without locks. A connection belongs to the loop that accepted it. The loop is
// number `index` of the server's `shares`, which count the connections each loop holds.
// `handler`, `limits`, `backoff`, `stop` and `shares` must outlive the loop.
class Loop {
  public:
    Loop(const HandlerFunc& handler,
         const ConnectionLimits& limits,
         AcceptBackoff& backoff,
         const ServingStop& stop,
         ConnectionShares& shares,
         std::size_t index);
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    boost::asio::io_context& io() noexcept { return io_; }
    Deadlines& deadlines() noexcept { return deadlines_; }
    Workers& workers() noexcept { return workers_; }
    WorkspacePool& workspaces() noexcept { return workspaces_; }
    HttpDate& httpDate() noexcept { return httpDate_; }
    const HandlerFunc& handler() const noexcept { return handler_; }
    const ConnectionLimits& limits() const noexcept { return limits_; }

    // Accepts on the listening socket `fd` once running; every loop of a server watches the
    // same one, which must be non-blocking and stay open while the loop runs. Call before run().
    [[nodiscard]] boost::system::error_code listenOn(int fd);

    // Runs the loop on the calling thread until it is stopped, accepting from the start.
    void run();
    // Makes run() return; callable from any thread.
    void stop() noexcept { io_.stop(); }

    // A connection of this loop begins and ends (made and freed).
    void connectionOpened() noexcept { shares_.opened(index_); }
    void connectionClosed() noexcept { shares_.closed(index_); }
    // A connection of this loop has answered its first request and stays open for more.
    void connectionStays();
    // The poller has reported a parked connection of this loop readable.
    void connectionWoken();

    // For tests: `fault` runs on the accept path of each new connection, before it is made,
    // where an allocation failure would strike; it may throw.
    void setAcceptFault(std::function<void()> fault) { acceptFault_ = std::move(fault); }

  private:
    void acceptOn();
    // How a turn of accepts treats its new connections: a loop woken for the listening socket
    // was idle, and its new clients have not sent their requests yet, so they wait for their
    // sockets; a busy loop that comes back to the socket of its own finds clients that
    // connected a while ago, and reads them after its turn.
    enum class Arrivals { Park, ReadFirst };
    // Returns how many it took.
    int acceptReady(Arrivals arrivals);
    void acceptReadyLater();
    void resumeAcceptingAt(AcceptBackoff::Clock::time_point until);
    static void listenerReady(void* loop, ReadableWait::Outcome outcome);
    void takeConnection(int fd, const sockaddr_storage& peer, socklen_t length, Arrivals arrivals);
    bool crowdWaits() noexcept;

    // First, as connections count themselves out here until the io_context's last wait is gone.
    ConnectionShares& shares_;
    const std::size_t index_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    Deadlines deadlines_;
    Workers workers_;
    WorkspacePool workspaces_;
    HttpDate httpDate_;
    ListenerWatch listener_;
    boost::asio::steady_timer resume_;
    const HandlerFunc& handler_;
    const ConnectionLimits& limits_;
    AcceptBackoff& backoff_;
    const ServingStop& stop_;
    // The step back this loop took last (see ConnectionShares::steppedBack); none yet.
    std::uint64_t lastStep_ = ~std::uint64_t{0};
    // Whether a wait, timer or posted call will come back to the listening socket. An exception
    // out of accepting leaves none, and the loop must then arm one again itself.
    bool acceptArmed_ = false;
    // Whether a crowd waits to be accepted, as the kernel's count showed, and how many turns in a
    // row have each found a connection since it was last asked.
    bool crowded_ = false;
    unsigned takenInARow_ = 0;
    // A loaded poller reports the listening socket once per round of all the sockets ready
    // before it, which with thousands of busy connections is a long time for a new client. So
    // after a number of connections woken by the poller the loop also tries to accept on its
    // own. That number doubles each time the try finds nobody, up to the most, and is the least
    // again when it finds someone or the poller reports the socket: one accept4 per a thousand
    // requests when no client comes.
    static constexpr unsigned kLeastWokenBeforeAcceptLook = 64;
    static constexpr unsigned kMostWokenBeforeAcceptLook = 1024;
    // Connections the poller woke since the loop last tried to accept, and how many it waits
    // for before it tries on its own.
    unsigned wokenSinceAccept_ = 0;
    unsigned wokenBeforeAcceptLook_ = kLeastWokenBeforeAcceptLook;
    std::function<void()> acceptFault_;
};

}  // namespace platform::http
