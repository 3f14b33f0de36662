#include "veskapi/logger.hpp"

#include "platform/log/logger.hpp"
#include "platform/time/duration.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace veskapi {

namespace http = platform::http;

namespace {

// Access lines up to this size are put together on the stack; a longer request URI costs
// one allocation.
constexpr std::size_t kStackLineBytes = 512;

struct LoggedRoute {
    http::HandlerFunc inner;
    std::string name;
};

void writeAccessLine(std::string_view method,
                     std::string_view uri,
                     std::string_view name,
                     std::int64_t nanoseconds) {
    const std::string elapsed = platform::time::DurationText(nanoseconds);
    const std::array<std::string_view, 4> fields = {method, uri, name, elapsed};
    std::size_t size = fields.size() - 1;
    for (std::string_view f : fields) {
        size += f.size();
    }
    std::array<char, kStackLineBytes> stack;
    std::string heap;
    char* line = stack.data();
    if (size > stack.size()) {
        heap.resize(size);
        line = heap.data();
    }
    char* at = line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            *at++ = ' ';
        }
        std::memcpy(at, fields[i].data(), fields[i].size());
        at += fields[i].size();
    }
    platform::log::Print(std::string_view(line, size));
}

http::Awaitable<void> logged(const LoggedRoute& route, http::ResponseWriter& w, http::Request& r) {
    const auto start = std::chrono::steady_clock::now();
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
