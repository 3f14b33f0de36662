#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/http/server.hpp"

namespace database {
class Database;
}
namespace mapping {
class Mapper;
}
namespace platform::router {
class RequestRouter;
}
namespace veskapi {
class DefaultApiServicer;
class Router;
}  // namespace veskapi

// The program's layers above the store, and the server in front of them, built in the one
// order they need: mapper, service, controller, request router, server. The program and the
// tests that run its request path in one process build them here, so both run the same
// objects.
namespace wiring {

// Each layer holds the one below by reference, and the members are destroyed in reverse, so
// the object is built in place and neither copied nor moved; `db` must outlive it. `extra`
// routes are registered after the controller's and must outlive it too.
class Backend {
  public:
    explicit Backend(const database::Database& db,
                     platform::http::ServerOptions options = {},
                     std::vector<std::reference_wrapper<veskapi::Router>> extra = {});
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // Not yet listening: listen, serve and stop are the caller's.
    platform::http::Server& server() { return server_; }
    const platform::http::Server& server() const { return server_; }

  private:
    std::unique_ptr<mapping::Mapper> mapper_;
    std::unique_ptr<veskapi::DefaultApiServicer> service_;
    std::unique_ptr<veskapi::Router> controller_;
    std::unique_ptr<platform::router::RequestRouter> router_;
    platform::http::Server server_;
};

}  // namespace wiring
