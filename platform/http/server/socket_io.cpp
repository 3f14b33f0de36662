/*
 * Reads, writes and queries a socket by direct system calls, and falls back on Asio only to wait.
 * WriteAll() tries SendNow() first, and what the kernel does not take at once goes out through
 * asynchronous writes under the deadline.
 */
#include "platform/http/server/socket_io.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace platform::http {
namespace asio = boost::asio;
using boost::system::error_code;

std::size_t ReceiveNow(int fd, asio::mutable_buffer into, error_code& ec) {
    for (;;) {
        const ssize_t n = ::recv(fd, into.data(), into.size(), 0);
        if (n > 0) {
            ec = {};
            return static_cast<std::size_t>(n);
        }
        if (n == 0) {
            // recv returns 0 when the peer has finished sending, but also for an empty `into`, so
            // callers must offer room.
            ec = asio::error::eof;
            return 0;
        }
        if (errno != EINTR) {
            ec = error_code(errno, asio::error::get_system_category());
            return 0;
        }
    }
}

std::size_t SendNow(int fd, std::string_view bytes, error_code& ec) {
    for (;;) {
        // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE, which by
        // default ends the process; this way it is an EPIPE error.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            ec = {};
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            ec = error_code(errno, asio::error::get_system_category());
            return 0;
        }
    }
}

namespace {

std::size_t QueuedBytes(int fd, unsigned long request) noexcept {
    int n = 0;
    if (::ioctl(fd, request, &n) != 0 || n < 0) {
        // A failed query counts as one byte, so an unknown queue is never taken for an empty one.
        return 1;
    }
    return static_cast<std::size_t>(n);
}

}  // namespace

std::size_t UnreadBytes(int fd) noexcept {
    return QueuedBytes(fd, SIOCINQ);
}

std::size_t UnsentBytes(int fd) noexcept {
    return QueuedBytes(fd, SIOCOUTQ);
}

// Going through an asynchronous write first would cost a trip through the loop's queue before
// the connection goes on; for a closing answer that delay let the client close first and keep
// its port in TIME_WAIT.
Awaitable<bool> WriteAll(asio::ip::tcp::socket& socket,
                         std::string_view bytes,
                         Deadlines::Entry& deadline,
                         Deadlines::Clock::duration limit) {
    error_code ec;
    // When the socket would block this removes 0 bytes; when 100 of 300 are sent, the loop below
    // writes the other 200.
    bytes.remove_prefix(SendNow(socket.native_handle(), bytes, ec));
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
        co_return false;
    }
    while (!bytes.empty()) {
        // Set anew for each write, so the limit bounds one wait and not the whole transfer.
        deadline.expireAfter(limit);
        const auto [writeEc, n] = co_await socket.async_write_some(
            asio::buffer(bytes.data(), bytes.size()), asio::as_tuple(asio::use_awaitable));
        if (writeEc) {
            co_return false;
        }
        bytes.remove_prefix(n);
    }
    deadline.clear();
    co_return true;
}

}  // namespace platform::http
