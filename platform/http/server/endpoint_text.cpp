#include "platform/http/server/endpoint_text.hpp"

#include <charconv>

namespace platform::http {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Once per connection. Asio formats an IPv4 address with inet_ntop, which goes through
// sprintf: most of the user-space work of accepting a connection.
std::string EndpointText(const tcp::endpoint& endpoint) {
    asio::ip::address address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    if (address.is_v6()) {
        // A scope ("%eth0") can follow the address, so its length is not bounded here.
        return std::string("[")
            .append(address.to_string())
            .append("]:")
            .append(std::to_string(endpoint.port()));
    }
    char text[sizeof "255.255.255.255:65535"];
    char* at = text;
    const auto number = [&](unsigned value) {
        at = std::to_chars(at, text + sizeof text, value).ptr;
    };
    for (const unsigned char byte : address.to_v4().to_bytes()) {
        if (at != text) {
            *at++ = '.';
        }
        number(byte);
    }
    *at++ = ':';
    number(endpoint.port());
    return std::string(text, at);
}

}  // namespace platform::http
