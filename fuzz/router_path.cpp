// Path cleaning and the request router. Cleaning is checked on any bytes as a decoded path;
// the router on the journal's three routes, with requests made as the server makes them.
//
// Input: the first byte picks the method; the rest is the request target as received.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"
#include "platform/http/wire/target.hpp"
#include "platform/router/path.hpp"
#include "platform/router/request_router.hpp"
#include "tests/support/run_sync.hpp"

namespace {

namespace http = platform::http;
using platform::router::CleanPath;
using platform::router::IsCleanPath;

// Ends in a slash, so what follows it is the date segment. It must agree with the template in
// router(), which spells the path out again.
constexpr std::string_view kPrefix = "/api/v1/journal/entry/";
// Only GET, POST and DELETE have a route; the others must end in 405 on an entry path. "get" is
// among them because methods are matched by exact case.
constexpr std::string_view kMethods[] = {
    "GET", "POST", "DELETE", "PUT", "OPTIONS", "HEAD", "get", "CONNECT"};

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

// Splits at each slash, keeping empty segments: "/a//b" gives "", "a", "", "b". A final slash adds
// nothing, so "a/" gives just "a".
std::vector<std::string_view> segments(std::string_view p) {
    std::vector<std::string_view> out;
    while (!p.empty()) {
        const std::size_t slash = p.find('/');
        out.push_back(p.substr(0, slash));
        p = slash == std::string_view::npos ? std::string_view{} : p.substr(slash + 1);
    }
    return out;
}

void checkCleaning(std::string_view p) {
    const std::string c = CleanPath(p);
    fuzz::Check(!c.empty() && c.front() == '/', "cleaned path is not rooted", c);
    fuzz::Check(!contains(c, "//") && !contains(c, "/./") && !contains(c, "/../"),
                "cleaned path keeps an empty, \".\" or \"..\" segment",
                c);
    // The searches above need a slash after the dots, so a dot segment at the very end has to be
    // looked for separately.
    fuzz::Check(!c.ends_with("/.") && !c.ends_with("/.."), "cleaned path ends in a dot segment", c);
    fuzz::Check(CleanPath(c) == c, "cleaning is not idempotent", c);
    fuzz::Check(IsCleanPath(c), "cleaned path is not clean", c);
    // The quick test must agree with the full cleaning on every input: "a" cleans to "/a", so it
    // must be reported as not clean.
    fuzz::Check(IsCleanPath(p) == (c == p), "IsCleanPath disagrees with CleanPath", p);
    if (p.ends_with('/')) {
        fuzz::Check(c.ends_with('/'), "final slash lost", p);
    }
    // The root is left out, because "/" ends in a slash whatever the input was, even an empty one.
    if (c.size() > 1 && c.ends_with('/')) {
        fuzz::Check(p.ends_with('/'), "final slash invented", p);
    }
    // Cleaning only drops segments; it never makes new ones.
    const std::vector<std::string_view> from = segments(p);
    for (const std::string_view s : segments(c)) {
        // The empty segment before the leading slash is skipped: an input such as "a" has none,
        // yet its cleaned form "/a" does.
        if (!s.empty()) {
            fuzz::Check(std::find(from.begin(), from.end(), s) != from.end(),
                        "cleaning made a new segment",
                        p);
        }
    }
}

// What the handler leaves behind for checkRoute. The router outlives each input, so the record is
// kept outside it and must be reset before every request.
struct Seen {
    bool ran = false;
    std::string date;
};

Seen& seen() {
    static Seen s;
    return s;
}

// Built on the first call and reused for all later inputs, so a request must leave nothing in it
// that changes the next one.
const platform::router::RequestRouter& router() {
    static const std::unique_ptr<platform::router::RequestRouter> r = [] {
        auto built = std::make_unique<platform::router::RequestRouter>();
        built->strictSlash(true);
        for (const char* m : {"DELETE", "GET", "POST"}) {
            const auto err = built->handle(
                {m},
                "/api/v1/journal/entry/{date}",
                m,
                [](http::ResponseWriter& w, http::Request& req) -> http::Awaitable<void> {
                    seen().ran = true;
                    // A missing variable is recorded as a visible word, which then shows up in the
                    // comparison with the path.
                    seen().date = std::string(req.vars.get("date").value_or("<none>"));
                    w.writeHeader(200);
                    co_return;
                });
            fuzz::Check(!err, "route did not compile");
        }
        return built;
    }();
    return *r;
}

// Whether a clean `path` has the shape of the entry route: the prefix, then one segment.
bool isEntryPath(std::string_view path) {
    // The path must be longer than the prefix, so the bare prefix with no date is not an entry
    // path.
    return path.starts_with(kPrefix) && path.size() > kPrefix.size() &&
           !contains(path.substr(kPrefix.size()), "/");
}

// Whether the route's template takes `path`: with strict slash, also with one "/" more.
bool matchesRoute(std::string_view path) {
    // Just one slash is taken off: the prefix followed by "x/" matches, by "x//" does not.
    return isEntryPath(path) ||
           (path.ends_with('/') && isEntryPath(path.substr(0, path.size() - 1)));
}

// The decoded path of a Location header. The header must hold no control character, so it
// cannot end early; the path in it is percent-encoded afresh, plain ASCII. (The query is
// passed on as received, which may hold any other byte.)
std::string locationPath(std::string_view location) {
    for (const char c : location) {
        // Made unsigned so that bytes from 0x80 up compare as large values and pass, as the query
        // may hold them. A space is refused along with the control bytes.
        const auto b = static_cast<unsigned char>(c);
        fuzz::Check(b > 0x20 && b != 0x7f, "control byte in Location", location);
    }
    if (!location.starts_with('/')) {
        const std::size_t scheme = location.find("://");
        fuzz::Check(scheme != std::string_view::npos, "Location is neither path nor URL", location);
        location.remove_prefix(std::min(location.find('/', scheme + 3), location.size()));
    }
    // The query goes before the ASCII check, since only the path is known to be encoded afresh.
    const std::string_view encoded = location.substr(0, location.find('?'));
    for (const char c : encoded) {
        fuzz::Check(static_cast<unsigned char>(c) < 0x7f, "raw byte in Location path", location);
    }
    std::string path;
    const bool decoded = http::AppendPercentDecoded(path, encoded);
    fuzz::Check(decoded, "Location path does not decode", location);
    return path;
}

void checkRoute(std::string_view method, std::string_view target) {
    const auto parts = http::SplitTarget(method, target);
    std::string path;
    if (!parts || !http::AppendPercentDecoded(path, parts->path)) {
        return;  // the server answers 400 before any route is tried
    }
    http::Request req;
    req.method = method;
    req.target = target;
    req.path = path;
    req.rawQuery = parts->rawQuery;
    http::ResponseWriter w;
    // Clears the previous input's record; otherwise an old run would look like this request
    // reaching the handler.
    seen() = Seen{};
    test_support::RunSync(router().serve(w, req));

    const int status = w.status();
    const bool entryMethod = method == "GET" || method == "POST" || method == "DELETE";
    const bool clean = IsCleanPath(path);
    // Checked ahead of the switch, so it also holds for redirects and errors: none of them may
    // have run the handler.
    fuzz::Check(seen().ran == (status == 200), "handler run and status 200 disagree");
    switch (status) {
        case 200:
            fuzz::Check(clean && entryMethod && isEntryPath(path), "routed a wrong request", path);
            fuzz::Check(path == std::string(kPrefix) + seen().date, "wrong date variable", path);
            break;
        case 301: {
            const auto location = w.header().get("Location");
            fuzz::Check(location && !location->empty(), "301 without Location");
            const std::string to = locationPath(*location);
            fuzz::Check(IsCleanPath(to), "redirected to an unclean path", *location);
            // A 301 has two causes. An unclean path is redirected for any method, whether or not a
            // route exists. A clean one may only lose its final slash, and only for a routed
            // method.
            if (!clean) {
                fuzz::Check(to == CleanPath(path), "cleaning redirect elsewhere", *location);
            } else {
                fuzz::Check(entryMethod && isEntryPath(to) && to + '/' == path,
                            "strict-slash redirect elsewhere",
                            *location);
            }
            break;
        }
        case 404:
            // An unclean path must have been redirected already, so neither 404 nor 405 may be
            // given for one.
            fuzz::Check(clean && !matchesRoute(path), "404 for an entry path", path);
            break;
        case 405:
            // matchesRoute also takes the form with a final slash, so PUT on such a path gives
            // 405, not a redirect.
            fuzz::Check(
                clean && !entryMethod && matchesRoute(path), "405 for a wrong request", path);
            break;
        default:
            fuzz::Check(false, "status outside 200/301/404/405", std::to_string(status));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The remainder keeps the index within the table: a first byte of 10 gives index 2, DELETE.
    const std::string_view method = kMethods[data[0] % std::size(kMethods)];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    // Cleaning gets the bytes as they are, percent signs included; checkRoute decodes them first,
    // so one input exercises two different paths.
    checkCleaning(rest);
    checkRoute(method, rest);
    return 0;
}
