#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "platform/error/error.hpp"
#include "platform/http/handler.hpp"
#include "platform/http/server/deadlines.hpp"
#include "platform/http/server/readiness.hpp"
#include "platform/http/server/workers.hpp"
#include "platform/http/server/workspace.hpp"

namespace platform::http {

class Loop;

// The state of one connection. While requests are at hand it is served by one of its loop's
// workers; between them it is parked, owned by the wait for its socket, with neither a
// coroutine nor buffers, so an idle keep-alive connection costs little more than its socket.
// Its loop's deadline watch closes the socket when a time limit passes, which ends every
// pending operation and with it the connection.
class Connection final : public Servable, private Deadlines::Entry {
  public:
    // `socket` is non-blocking already, as accept4 with SOCK_NONBLOCK gives it, and Asio knows
    // (AdoptAccepted); it takes TCP_NODELAY from the listening socket. `peer` is the client's
    // address as accept gave it.
    Connection(Loop& loop,
               boost::asio::ip::tcp::socket socket,
               const boost::asio::ip::tcp::endpoint& peer);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Serves the connection from now on, on its loop; it is freed when it closes.
    static void start(std::unique_ptr<Connection> self);

    Awaitable<void> run(std::unique_ptr<Servable> self) override;
    void readOrPark(std::unique_ptr<Servable> self) override;

  private:
    enum class Arrival { Bytes, Nothing, Closed };

    Arrival readArrived();
    // Leaves the connection to the poller's next report of its socket, without a coroutine or
    // buffers. Only right after the socket was added to the poller, a read found nothing or
    // while the socket is not MayBeReadable: see ReadableWait.
    void park(std::unique_ptr<Servable> self);
    static void readable(void* connection, ReadableWait::Outcome outcome);

    // NeedMore here means the client left before its head was complete.
    Awaitable<RequestReader::HeadVerdict> readHead();
    // The three steps of a request whose head is read: the handler, the keep-alive decision,
    // the answer. Each says whether the connection goes on.
    Awaitable<bool> serveRequest();
    Awaitable<bool> callHandler(Request& request);
    Awaitable<bool> keepsAlive();
    Awaitable<bool> answer(const Request& request, bool keep);
    Awaitable<void> refuse(int status);
    Awaitable<void> lingerAndClose();
    void close() noexcept;
    void expired() noexcept override { close(); }
    bool closesCleanly(std::size_t answerBytes) noexcept;

    Loop& loop_;
    boost::asio::ip::tcp::socket socket_;
    std::string remote_;
    std::unique_ptr<Workspace> ws_;  // while a request is in hand
    ReadableWait readable_;
    std::unique_ptr<Servable> waiting_;  // itself, while readable_ waits
    // The request being served asked to close the connection; its head goes before the answer
    // is written.
    bool clientCloses_ = false;
    // A request's answer has kept the connection open before: it counts as one that stays.
    bool stayed_ = false;
};

}  // namespace platform::http
