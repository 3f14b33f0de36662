#include "platform/http/server/listener.hpp"

#include <cerrno>
#include <charconv>
#include <optional>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/socket_base.hpp>

#include "platform/http/server/sys_error.hpp"

namespace platform::http {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

struct HostPort {
    std::string_view host;
    std::uint16_t port = 0;
};

std::optional<HostPort> splitHostPort(std::string_view address) {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    HostPort hp;
    hp.host = address.substr(0, colon);
    if (hp.host.size() >= 2 && hp.host.front() == '[' && hp.host.back() == ']') {
        hp.host = hp.host.substr(1, hp.host.size() - 2);
    }
    const std::string_view port = address.substr(colon + 1);
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), hp.port);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size()) {
        return std::nullopt;
    }
    return hp;
}

std::string failure(std::string_view address, std::string_view reason) {
    std::string text = "listen tcp ";
    text.append(address).append(": ").append(reason);
    return text;
}

// Host names resolve to their first IPv4 address when they have one, so "localhost" means
// the loopback address every client tries.
error::Result<tcp::endpoint> resolve(asio::io_context& io, const HostPort& hp) {
    if (hp.host.empty()) {
        return tcp::endpoint(asio::ip::address_v6::any(), hp.port);
    }
    error_code ec;
    const auto literal = asio::ip::make_address(hp.host, ec);
    if (!ec) {
        return tcp::endpoint(literal, hp.port);
    }
    tcp::resolver resolver(io);
    const auto results = resolver.resolve(hp.host, "", tcp::resolver::passive, ec);
    if (ec || results.empty()) {
        return error::Fail(error::Error("lookup " + std::string(hp.host) + ": no such host"));
    }
    tcp::endpoint chosen = results.begin()->endpoint();
    for (const auto& entry : results) {
        if (entry.endpoint().address().is_v4()) {
            chosen = entry.endpoint();
            break;
        }
    }
    chosen.port(hp.port);
    return chosen;
}

// Opens, configures, binds and listens; `call` names the step that failed.
error_code openAt(tcp::acceptor& acceptor,
                  const tcp::endpoint& endpoint,
                  bool dualStack,
                  std::string_view& call) {
    error_code ec;
    call = "socket";
    acceptor.open(endpoint.protocol(), ec);
    if (ec) {
        return ec;
    }
    call = "setsockopt";
    // SO_REUSEADDR lets a restarted server bind while old connections sit in TIME_WAIT.
    // SO_REUSEPORT stays off: it would let a second server share the port silently.
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec && dualStack) {
        acceptor.set_option(asio::ip::v6_only(false), ec);
    }
    if (ec) {
        return ec;
    }
    // Each answer goes out in one write, and Nagle's delay would only hold back its last
    // segment. Accepted sockets inherit the option, which saves a system call per connection;
    // a listener without it still serves, only with that delay.
    error_code noDelay;
    acceptor.set_option(tcp::no_delay(true), noDelay);
    call = "bind";
    acceptor.bind(endpoint, ec);
    if (ec) {
        return ec;
    }
    call = "listen";
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return ec;
}

}  // namespace

error::Result<tcp::acceptor> OpenListener(asio::io_context& io, std::string_view address) {
    const auto hp = splitHostPort(address);
    if (!hp) {
        return error::Fail(error::Error(failure(address, "invalid address")));
    }
    auto endpoint = resolve(io, *hp);
    if (!endpoint) {
        return error::Fail(error::Error(failure(address, endpoint.error().message())));
    }
    const bool everyAddress = hp->host.empty();
    tcp::acceptor acceptor(io);
    std::string_view call;
    error_code ec = openAt(acceptor, *endpoint, everyAddress, call);
    if (ec && everyAddress && call == "socket" && ec.value() == EAFNOSUPPORT) {
        acceptor = tcp::acceptor(io);
        ec = openAt(acceptor, tcp::endpoint(asio::ip::address_v4::any(), hp->port), false, call);
    }
    if (ec) {
        return error::Fail(error::Error(failure(address, CallFailureText(call, ec))));
    }
    return acceptor;
}

}  // namespace platform::http
