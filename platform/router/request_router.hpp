#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/http/handler.hpp"

namespace platform::router {

// A request router: path templates with "{name}" variables, matched in registration order
// against the decoded path, with path cleaning, strict-slash redirects and the 404 and 405
// answers. Built once at start; read-only and shared by every request afterwards.
class RequestRouter final {
  public:
    RequestRouter();
    ~RequestRouter();
    RequestRouter(const RequestRouter&) = delete;
    RequestRouter& operator=(const RequestRouter&) = delete;
    RequestRouter(RequestRouter&&) noexcept;
    RequestRouter& operator=(RequestRouter&&) noexcept;

    // With strict slash on, "/a/" and "/a" match the same template and the one that differs
    // from the template is redirected to it. Set before registering routes.
    void strictSlash(bool on);

    // Registers a route at the end of the list: the allowed methods (upper-cased here), the
    // path template, a name for diagnostics and the handler. Fails when the template does
    // not compile.
    [[nodiscard]] error::Error handle(std::vector<std::string> methods,
                                      std::string_view pattern,
                                      std::string name,
                                      http::HandlerFunc handler);

    // Dispatches one request: answers an unclean path, a strict-slash mismatch (301), a
    // method mismatch (405) or no match (404) itself; otherwise attaches the path variables to
    // `r` (names view the stored template, values view r.path) and awaits the route's handler.
    // Thread-safe after the last handle().
    http::Awaitable<void> serve(http::ResponseWriter& w, http::Request& r) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::router
