#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/http/handler.hpp"
#include "veskapi/api_servicer.hpp"
#include "veskapi/error.hpp"
#include "veskapi/helpers.hpp"
#include "veskapi/model_journal_entry.hpp"

namespace veskapi {

// One entry of a route table.
struct Route {
    std::string Name;     // registered with the route and printed by the access log
    std::string Method;   // upper case
    std::string Pattern;  // path template; "{name}" is a path variable
    platform::http::HandlerFunc HandlerFunc;
};

using Routes = std::vector<Route>;

// Anything that lists routes for NewRouter.
class Router {
  public:
    Router() = default;
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;
    virtual ~Router() = default;

    // A newly built list; its handlers are bound to this object and must not outlive it.
    virtual veskapi::Routes Routes() const = 0;
};

// A write whose body (the first JSON value with the white space before it) runs past this
// is refused: reading without a bound would let one client exhaust the server's memory.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{16} << 20;

// Ties the journal operations to HTTP: the route table and its three handlers.
class DefaultApiController final : public Router {
  public:
    explicit DefaultApiController(DefaultApiServicer& s);

    veskapi::Routes Routes() const override;

    // The handlers. Each answers through EncodeJSONResponse or errorHandler; none fails.
    platform::http::Awaitable<void> DeleteJournalEntryForDate(platform::http::ResponseWriter& w,
                                                              platform::http::Request& r) const;
    platform::http::Awaitable<void> GetJournalEntryForDate(platform::http::ResponseWriter& w,
                                                           platform::http::Request& r) const;
    // Reads the body strictly (400 on failure, with "Connection: close" when it is too
    // large), requires "date" (422), then asks the service.
    platform::http::Awaitable<void> WriteJournalEntryForDate(platform::http::ResponseWriter& w,
                                                             platform::http::Request& r) const;

    // Options may replace either member; after construction both are only read.
    std::reference_wrapper<DefaultApiServicer> service;
    ErrorHandler errorHandler;

  private:
    void answer(platform::http::ResponseWriter& w,
                platform::http::Request& r,
                const ServiceResult& result) const;
};

// Adjusts a new controller; applied once, in order, at construction.
using DefaultApiOption = std::function<void(DefaultApiController&)>;

// A controller over `s` (which must outlive it) with DefaultErrorHandler, after `opts`.
std::unique_ptr<Router> NewDefaultApiController(DefaultApiServicer& s,
                                                std::vector<DefaultApiOption> opts);

}  // namespace veskapi
