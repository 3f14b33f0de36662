#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace platform::http {

// "127.0.0.1:5000" or "[::1]:5000", as the log shows an address. IPv4 peers of a dual-stack
// socket arrive as IPv4-mapped IPv6 addresses and are shown as the IPv4 address they are.
std::string EndpointText(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace platform::http
