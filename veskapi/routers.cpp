#include "veskapi/routers.hpp"

#include <cassert>
#include <string>
#include <utility>

#include "platform/cors/cors.hpp"
#include "platform/router/request_router.hpp"
#include "veskapi/api_default.hpp"
#include "veskapi/logger.hpp"

namespace veskapi {

std::unique_ptr<platform::router::RequestRouter> NewRouter(
    std::vector<std::reference_wrapper<Router>> routers) {
    auto router = std::make_unique<platform::router::RequestRouter>();
    router->strictSlash(true);
    for (Router& api : routers) {
        for (Route& route : api.Routes()) {
            // Outermost the cross-origin filter, then the access log, then the route itself.
            platform::http::HandlerFunc handler =
                platform::cors::NewFilter(Logger(std::move(route.HandlerFunc), route.Name));
            const platform::error::Error err = router->handle(
                {route.Method}, route.Pattern, std::move(route.Name), std::move(handler));
            // The route templates are fixed in code; one that does not compile is a bug.
            assert(!err);
            static_cast<void>(err);
        }
    }
    return router;
}

}  // namespace veskapi
