#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/http/task.hpp"

namespace platform::http {

// What a loop's workers serve: a connection, as far as they need to know it. Each call takes
// ownership; the connection frees itself when it closes.
class Servable {
  public:
    Servable() = default;
    Servable(const Servable&) = delete;
    Servable& operator=(const Servable&) = delete;
    virtual ~Servable() = default;

    // Serves requests while their bytes are at hand, then parks, closes or hands the
    // connection back through Workers::readAfterTurn.
    virtual Awaitable<void> run(std::unique_ptr<Servable> self) = 0;
    // Reads what has arrived since the last answer and, if anything did, hands the connection
    // to a worker; else parks it, without a coroutine or buffers, or closes it.
    virtual void readOrPark(std::unique_ptr<Servable> self) = 0;
};

// The coroutines that serve one loop's connections. A connection with bytes to read goes to an
// idle worker, or to a new one when every worker is busy (a handler waiting for the database
// keeps its worker). Resuming a waiting coroutine costs a fraction of starting one, and a
// keep-alive connection needs one again for nearly every request, as it leaves its worker after
// each answer. All calls happen on the loop's thread.
class Workers {
  public:
    explicit Workers(boost::asio::io_context& loop) : loop_(loop) {}
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Gives `conn`, which has bytes to read, to an idle worker or a new one.
    void take(std::unique_ptr<Servable> conn);

    // Takes a connection to read once the loop has run what else was ready: one that answered
    // while the poller reported its socket, or one a busy loop has just accepted. Its bytes are
    // there by then, most likely, and are read without a wait for the socket; when that read
    // finds nothing, the connection waits for its socket at no further call, where parking it
    // at once would cost a call to re-arm the socket, as bytes may have come since its last
    // read.
    void readAfterTurn(std::unique_ptr<Servable> conn);

    // After an exception left the loop's turn: the connections still waiting to be read are
    // read in a later turn, as if the turn had ended, instead of waiting for another
    // connection's answer to post their reads again.
    void resumeReads();

    // Whether connections wait for a worker or for their read after a turn: the loop has work
    // queued beyond the connection it serves now.
    bool hasQueued() const noexcept {
        return !ready_.empty() || !pendingReads_.empty() || nextRead_ < reading_.size();
    }

    // Drops every connection and idle worker, while the loop still exists.
    void shutdown() noexcept;

    // For tests: `fault` runs before each connection is read again after its answer, where
    // an allocation failure would strike; it may throw.
    void setReadFault(std::function<void()> fault) { readFault_ = std::move(fault); }

  private:
    void postPendingReads();
    void readPending();
    Awaitable<void> work();

    boost::asio::io_context& loop_;
    std::vector<std::unique_ptr<Servable>> ready_;
    std::vector<boost::asio::any_completion_handler<void()>> idle_;
    // Connections that answered and wait to be read after this turn...
    std::vector<std::unique_ptr<Servable>> pendingReads_;
    // ...and those being read in this one, from nextRead_ on.
    std::vector<std::unique_ptr<Servable>> reading_;
    std::size_t nextRead_ = 0;
    bool readsPosted_ = false;
    std::function<void()> readFault_;
};

}  // namespace platform::http
