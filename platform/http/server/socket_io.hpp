#pragma once

#include <cstddef>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/http/server/deadlines.hpp"
#include "platform/http/task.hpp"

// Reads and writes on a connection's socket. The socket is non-blocking from accept4, but Asio
// is not told so (that costs an ioctl per connection): its synchronous reads and writes would
// wait for readiness. These return at once instead, and Asio sets its own flag only if the
// connection ever waits for its socket.
namespace platform::http {

// What the socket `fd` has now, into `into`: eof when the peer has closed, would_block when
// nothing is there.
std::size_t ReceiveNow(int fd, boost::asio::mutable_buffer into, boost::system::error_code& ec);

// As much of `bytes` as the kernel takes now.
std::size_t SendNow(int fd, std::string_view bytes, boost::system::error_code& ec);

// What the kernel holds of a connection: client bytes not yet read, and answer bytes not yet
// sent or not yet acknowledged by the client. A failed question counts as bytes held, so that
// the caller takes the careful way.
std::size_t UnreadBytes(int fd) noexcept;
std::size_t UnsentBytes(int fd) noexcept;

// Writes all of `bytes`: at once where the kernel takes them, which is nearly always, and only
// the rest waits for the socket, each wait under `deadline` at most `limit` long. False when
// the connection failed.
Awaitable<bool> WriteAll(boost::asio::ip::tcp::socket& socket,
                         std::string_view bytes,
                         Deadlines::Entry& deadline,
                         Deadlines::Clock::duration limit);

}  // namespace platform::http
