/*
 * Wraps a route's handler so that each completed call is timed and logged. The returned closure
 * owns the handler and the name, and each call starts a coroutine that awaits the handler, then
 * formats the elapsed nanoseconds and prints the line.
 */
#include "veskapi/logger.hpp"

#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/log/logger.hpp"
#include "platform/time/duration.hpp"

namespace veskapi {

namespace http = platform::http;

namespace {

struct LoggedRoute {
    http::HandlerFunc inner;
    std::string name;
};

void writeAccessLine(std::string_view method,
                     std::string_view uri,
                     std::string_view name,
                     std::int64_t nanoseconds) {
    const std::string elapsed = platform::time::DurationText(nanoseconds);
    platform::log::Log().printFields({method, uri, name, elapsed});
}

http::Awaitable<void> logged(const LoggedRoute& route, http::ResponseWriter& w, http::Request& r) {
    const auto start = std::chrono::steady_clock::now();
    // The method and target are read only after this await, so the line shows them as the handler
    // left them; an exception here skips the logging.
    co_await route.inner(w, r);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    writeAccessLine(r.method,
                    r.target,
                    route.name,
                    std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

}  // namespace

http::HandlerFunc Logger(http::HandlerFunc inner, std::string name) {
    return [route = LoggedRoute{std::move(inner), std::move(name)}](
               http::ResponseWriter& w, http::Request& r) { return logged(route, w, r); };
}

}  // namespace veskapi
