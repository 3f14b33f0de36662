/*
 * Builds the request path from the store up to the server and keeps its layers alive together. A
 * request enters through the server's handler, which passes it to the router, and the router leads
 * to the controller's routes or the extra ones.
 */
#include "wiring.hpp"

#include <utility>

#include "mapping/mapperImpl.hpp"
#include "platform/router/request_router.hpp"
#include "service/api_service.hpp"
#include "veskapi/api_default.hpp"
#include "veskapi/routers.hpp"

namespace wiring {
namespace {

std::vector<std::reference_wrapper<veskapi::Router>> Routers(
    veskapi::Router& controller, std::vector<std::reference_wrapper<veskapi::Router>> extra) {
    extra.insert(extra.begin(), std::ref(controller));
    return extra;
}

}  // namespace

// Members are initialized in declaration order, whatever the order written here, so reordering
// them in the class would dereference pointers not yet set.
Backend::Backend(const database::Database& db,
                 platform::http::ServerOptions options,
                 std::vector<std::reference_wrapper<veskapi::Router>> extra)
    : mapper_(mapping::NewMapperImpl()),
      service_(service::NewDefaultApiService(db, *mapper_)),
      controller_(veskapi::NewDefaultApiController(*service_, {})),
      router_(veskapi::NewRouter(Routers(*controller_, std::move(extra)))),
      server_([&router = *router_](platform::http::ResponseWriter& w,
                                   platform::http::Request& r) { return router.serve(w, r); },
              options) {}

// Defined here because destroying the unique_ptr members needs complete types, which the header
// only forward-declares.
Backend::~Backend() = default;

}  // namespace wiring
