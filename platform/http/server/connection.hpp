#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "platform/error/error.hpp"
#include "platform/http/handler.hpp"
#include "platform/http/server/deadlines.hpp"
#include "platform/http/server/workspace.hpp"

namespace platform::http {

// The time limits of a connection.
struct ConnectionLimits {
    std::chrono::steady_clock::duration readHeader;
    std::chrono::steady_clock::duration idle;
    std::chrono::steady_clock::duration io;
};

// Serves the requests of one accepted socket, one after another, on the socket's executor,
// until the peer or a rule closes it. The socket must be non-blocking already, as accept4 with
// SOCK_NONBLOCK gives it, and takes TCP_NODELAY from the listening socket. `loop` is the socket's
// io_context; `peer` is the client's address as accept gave it. `handler` and `limits` must outlive
// `loop`.
void StartConnection(boost::asio::io_context& loop,
                     boost::asio::ip::tcp::socket socket,
                     const boost::asio::ip::tcp::endpoint& peer,
                     const HandlerFunc& handler,
                     const ConnectionLimits& limits);

class Workers;

// The state of one connection. While requests are at hand it is served by one of its loop's
// workers; between them it is parked, owned by the wait for its socket, with neither a
// coroutine nor buffers, so an idle keep-alive connection costs little more than its socket.
// Its loop's deadline watch closes the socket when a time limit passes, which ends every
// pending operation and with it the connection.
class Connection final : public BodyStream, private Deadlines::Entry {
  public:
    Connection(boost::asio::io_context& loop,
               boost::asio::ip::tcp::socket socket,
               const boost::asio::ip::tcp::endpoint& peer,
               const HandlerFunc& handler,
               const ConnectionLimits& limits);

    // Serves the connection from now on; it is freed when it closes.
    static void Start(std::unique_ptr<Connection> self);
    // Serves requests while their bytes are at hand, then parks the connection or closes it.
    static Awaitable<void> Serve(std::unique_ptr<Connection> self);
    // Reads what has arrived since the last answer and serves it, or parks or closes the
    // connection; true when there was a request to serve.
    static bool LookAgain(std::unique_ptr<Connection> self);
    // Leaves the connection to the wait for its socket, without a coroutine or buffers.
    static void Park(std::unique_ptr<Connection> self);

    Awaitable<error::Result<std::string_view>> readSome() override;

  private:
    using Clock = Deadlines::Clock;
    enum class Arrival { Bytes, Nothing, Closed };

    Arrival readArrived();

    // NeedMore here means the client left before its head was complete.
    Awaitable<RequestReader::Head> readHead();
    Awaitable<bool> serveRequest();
    Awaitable<bool> callHandler(Request& request);
    Awaitable<bool> finishBody();
    Awaitable<error::Result<std::string_view>> nextBodyPiece();
    Awaitable<bool> writeAll(std::string_view bytes);
    Awaitable<void> refuse(int status);
    Awaitable<void> lingerAndClose();
    void close() noexcept;
    void expired() noexcept override { close(); }
    bool nothingUnread() noexcept;
    void setDeadline(Clock::duration limit);
    void clearDeadline();

    Workers& workers_;
    boost::asio::ip::tcp::socket socket_;
    const HandlerFunc& handler_;
    const ConnectionLimits& limits_;
    std::string remote_;
    std::unique_ptr<Workspace> ws_;
    // Per request: the body of a request that asked "Expect: 100-continue".
    bool continueWanted_ = false;
    bool continueSent_ = false;
    bool bodyBroken_ = false;
};

}  // namespace platform::http
