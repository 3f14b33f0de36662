#pragma once

#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/error/error.hpp"

namespace platform::http {

// Binds and listens on `address` (":8080", "127.0.0.1:0", "[::1]:0", "localhost:0"), the
// acceptor working on `io`. An empty host means every local address: one IPv6 socket that
// also takes IPv4, or an IPv4 socket when the system has no IPv6. The error text is
// "listen tcp <address>: <call>: <reason>".
[[nodiscard]] error::Result<boost::asio::ip::tcp::acceptor> OpenListener(
    boost::asio::io_context& io, std::string_view address);

}  // namespace platform::http
