#include "platform/router/request_router.hpp"

#include <algorithm>
#include <deque>

#include "platform/router/path.hpp"
#include "platform/router/redirect.hpp"
#include "platform/router/template.hpp"

namespace platform::router {
namespace {

struct Route {
    std::vector<std::string> methods;  // upper case
    Template path;
    std::string name;
    http::HandlerFunc handler;

    bool allows(std::string_view method) const noexcept {
        return std::ranges::find(methods, method) != methods.end();
    }
};

char upper(char c) noexcept {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

void writeNotFound(http::ResponseWriter& w) {
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.header().set("X-Content-Type-Options", "nosniff");
    w.writeHeader(404);
    w.write("404 page not found\n");
}

}  // namespace

struct RequestRouter::Impl {
    bool strictSlash = false;
    // A deque never moves its elements, so the variable names handed to requests, which view
    // a route's template text, stay valid whatever is registered later.
    std::deque<Route> routes;

    const http::HandlerFunc* dispatch(http::ResponseWriter& w, http::Request& r) const;
};

RequestRouter::RequestRouter() : impl_(std::make_unique<Impl>()) {}
RequestRouter::~RequestRouter() = default;
RequestRouter::RequestRouter(RequestRouter&&) noexcept = default;
RequestRouter& RequestRouter::operator=(RequestRouter&&) noexcept = default;

void RequestRouter::strictSlash(bool on) {
    impl_->strictSlash = on;
}

error::Error RequestRouter::handle(std::vector<std::string> methods,
                                   std::string_view pattern,
                                   std::string name,
                                   http::HandlerFunc handler) {
    error::Result<Template> path = Template::Compile(pattern, impl_->strictSlash);
    if (!path) {
        return path.error();
    }
    for (std::string& m : methods) {
        std::ranges::transform(m, m.begin(), upper);
    }
    impl_->routes.push_back(
        Route{std::move(methods), std::move(*path), std::move(name), std::move(handler)});
    return {};
}

// Answers the request itself and returns null, or returns the handler to run with the path
// variables attached to `r`.
const http::HandlerFunc* RequestRouter::Impl::dispatch(http::ResponseWriter& w,
                                                       http::Request& r) const {
    // Cleaning comes before any route, for every method, so no handler ever sees "//" or "..".
    if (!IsCleanPath(r.path)) {
        w.header().set("Location", CleaningLocation(r));
        w.writeHeader(301);
        return nullptr;
    }
    bool methodMismatch = false;
    Template::Values values;
    for (const Route& route : routes) {
        if (!route.path.match(r.path, values)) {
            continue;
        }
        if (!route.allows(r.method)) {
            methodMismatch = true;
            continue;
        }
        const bool pathSlash = r.path.ends_with('/');
        if (route.path.strictSlash() && pathSlash != route.path.endsWithSlash()) {
            WriteMovedPermanently(w, r.method, StrictSlashLocation(r, !pathSlash));
            return nullptr;
        }
        r.vars.clear();
        for (std::size_t i = 0; i < route.path.varCount(); ++i) {
            // Cannot fail: templates hold at most PathVars::kMaxVars variables.
            (void)r.vars.add(route.path.varName(i), values[i]);
        }
        return &route.handler;
    }
    if (methodMismatch) {
        w.writeHeader(405);
        return nullptr;
    }
    writeNotFound(w);
    return nullptr;
}

http::Awaitable<void> RequestRouter::serve(http::ResponseWriter& w, http::Request& r) const {
    if (const http::HandlerFunc* handler = impl_->dispatch(w, r)) {
        co_await (*handler)(w, r);
    }
}

}  // namespace platform::router
