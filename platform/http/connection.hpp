#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "platform/error/error.hpp"
#include "platform/http/handler.hpp"
#include "platform/http/workspace.hpp"

namespace platform::http {

// The time limits of a connection.
struct ConnectionLimits {
    std::chrono::steady_clock::duration readHeader;
    std::chrono::steady_clock::duration idle;
    std::chrono::steady_clock::duration io;
};

// Serves the requests of one accepted socket, one after another, on the socket's executor,
// until the peer or a rule closes it. `peer` is the client's address as accept gave it.
// `handler` and `limits` must outlive the executor's io_context. Never throws.
void StartConnection(boost::asio::ip::tcp::socket socket,
                     const boost::asio::ip::tcp::endpoint& peer,
                     const HandlerFunc& handler,
                     const ConnectionLimits& limits);

// The state of one connection, shared by its serving coroutine and its watchdog.
class Connection final : public BodyStream {
  public:
    Connection(boost::asio::ip::tcp::socket socket,
               const boost::asio::ip::tcp::endpoint& peer,
               const HandlerFunc& handler,
               const ConnectionLimits& limits);

    Awaitable<void> run();
    // Closes the socket once the deadline has passed; ends when the connection does.
    Awaitable<void> watch();

    Awaitable<error::Result<std::string_view>> readSome() override;

  private:
    enum class Head { Complete, Gone, TooLarge, Malformed, BadVersion };
    using Clock = std::chrono::steady_clock;

    Awaitable<bool> awaitRequest();
    Awaitable<Head> readHead();
    Head checkHead();
    RequestParser& newParser();
    Head reviseVersion();
    Awaitable<bool> serveRequest();
    Awaitable<bool> callHandler(Request& request);
    Awaitable<bool> finishBody();
    Awaitable<error::Result<std::string_view>> nextBodyPiece();
    Awaitable<bool> writeAll(std::string_view bytes);
    Awaitable<void> refuse(int status);
    Awaitable<void> lingerAndClose();
    void close() noexcept;
    bool nothingUnread() noexcept;
    void setDeadline(Clock::duration limit);
    void clearDeadline();

    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer timer_;
    Clock::time_point deadline_ = Clock::time_point::max();
    const HandlerFunc& handler_;
    const ConnectionLimits& limits_;
    std::string remote_;
    std::unique_ptr<Workspace> ws_;
    bool finished_ = false;
    // Per request: the body of a request that asked "Expect: 100-continue".
    bool continueWanted_ = false;
    bool continueSent_ = false;
    bool bodyBroken_ = false;
};

}  // namespace platform::http
