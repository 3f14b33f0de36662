#include "platform/cors/cors.hpp"

#include <utility>

namespace platform::cors {

http::HandlerFunc NewFilter(http::HandlerFunc inner) {
    // Not a coroutine itself: it sets the header and hands back the inner handler's
    // awaitable, so the filter costs no coroutine frame of its own. The header goes in before
    // the inner handler can write its status, so every answer to the request carries it.
    return [inner = std::move(inner)](http::ResponseWriter& w,
                                      http::Request& r) -> http::Awaitable<void> {
        const std::optional<std::string_view> origin = r.header("Origin");
        if (origin && !origin->empty()) {
            w.header().set("Access-Control-Allow-Origin", "*");
        }
        return inner(w, r);
    };
}

}  // namespace platform::cors
