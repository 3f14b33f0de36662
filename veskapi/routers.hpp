#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "veskapi/encode_json_response.hpp"

namespace platform::router {
class RequestRouter;
}

namespace veskapi {

class Router;

// The request router over the routes of `routers`, registered in list order with strict
// slash on; each route runs behind a cross-origin filter and then the access log. Holds
// the routers' handlers, which must outlive the result. Read-only and thread-safe once
// returned.
std::unique_ptr<platform::router::RequestRouter> NewRouter(
    std::vector<std::reference_wrapper<Router>> routers);

}  // namespace veskapi
