/*
 * Drives a request router with in-memory exchanges and checks the answer and which handler ran. A
 * request passes through path cleaning, then matching of template and method, then the
 * cross-origin filter, and last the handler; the tests pin down that order by what each early
 * answer leaves out. Redirects, 404 and 405 end the request before the filter, so they carry no
 * cross-origin header. The fixture registers three methods on one template, and the later tests
 * build small routers of their own.
 */
#include "platform/router/request_router.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cors/cors.hpp"
#include "tests/support/exchange.hpp"
#include "tests/support/run_sync.hpp"

namespace platform::router {
namespace {

using http::Request;
using http::RequestField;
using http::ResponseWriter;
using test_support::Exchange;

// Holds copies rather than views, so a record stays valid after the request it describes is gone.
struct Seen {
    std::string route, date, target;
    // True when the variable points into the request's own path, meaning that matching did not
    // copy it.
    bool dateViewsPath = false;
    std::optional<std::string> allowOrigin;  // at the moment the handler ran
};

// The router the journal API builds: one template, three methods, each handler behind the
// cross-origin filter.
class RouterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        router.strictSlash(true);
        for (const char* m : {"DELETE", "GET", "POST"}) {
            const std::string name = std::string(m) + "Entry";
            // handle returns an error that tests false on success. The filter wraps only the
            // handler, so it runs only once a route has been chosen.
            ASSERT_FALSE(router.handle({m}, kPattern, name, cors::NewFilter(recorder(name))));
        }
    }

    http::HandlerFunc recorder(std::string name) {
        // This lambda is a coroutine, and its captures live in the lambda object, not in the
        // coroutine frame. The handler stored in the router therefore has to outlive each run.
        return [this, name](ResponseWriter& w, Request& r) -> http::Awaitable<void> {
            Seen s{name,
                   std::string(r.vars.get("date").value_or("<none>")),
                   std::string(r.target),
                   false,
                   std::nullopt};
            const std::string_view d = r.vars.get("date").value_or("");
            // Checks that the whole view, from its first byte to its end, lies inside the path.
            s.dateViewsPath = d.data() >= r.path.data() && d.data() + d.size() <= r.path.end();
            // Read here and not after the call, to show that the filter sets the header before it
            // passes control on.
            if (auto o = w.header().get("Access-Control-Allow-Origin")) {
                s.allowOrigin = std::string(*o);
            }
            seen.push_back(std::move(s));
            // The router's own answers in these tests are 301, 404 and 405, so a 501 can be traced
            // to this handler.
            w.writeHeader(501);
            co_return;
        };
    }

    // Runs the coroutine to its end, so callers can check the exchange on the next line.
    void serve(Exchange& c) { test_support::RunSync(router.serve(c.w, c.r)); }

    static constexpr std::string_view kPattern = "/api/v1/journal/entry/{date}";
    RequestRouter router;
    std::vector<Seen> seen;
};

TEST_F(RouterTest, MatchingRequestReachesTheRouteOfItsMethodWithTheDecodedVariable) {
    // The query takes no part in matching. Escapes are decoded for the variable, so "%3F%26"
    // arrives as "?&" without starting a query. A target with scheme and host is matched by its
    // path alone.
    const struct {
        std::string_view method, target, route, date;
    } cases[] = {
        {"GET", "/api/v1/journal/entry/2020-02-29", "GETEntry", "2020-02-29"},
        {"GET", "/api/v1/journal/entry/2020-02-29?x=1", "GETEntry", "2020-02-29"},
        {"POST", "/api/v1/journal/entry/2022-10-15", "POSTEntry", "2022-10-15"},
        {"DELETE", "/api/v1/journal/entry/2022-10-15", "DELETEEntry", "2022-10-15"},
        {"GET", "/api/v1/journal/entry/a%20b", "GETEntry", "a b"},
        {"GET", "/api/v1/journal/entry/%3F%26", "GETEntry", "?&"},
        {"GET", "http://example.test/api/v1/journal/entry/d?x", "GETEntry", "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
        seen.clear();
        Exchange call(c.method, c.target);
        serve(call);
        // Exactly one record: the request must reach one handler and run it once.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].route, c.route);
        EXPECT_EQ(seen[0].date, c.date);
        EXPECT_TRUE(seen[0].dateViewsPath);
        EXPECT_EQ(seen[0].target, c.target);  // what the access log prints, untouched
        EXPECT_EQ(call.w.status(), 501);
    }
}

// The path fits but no route has the method. Methods in requests are compared by case, so "get" is
// not GET.
TEST_F(RouterTest, OtherMethodsOnAMatchingPathGet405WithNothingElse) {
    // A full preflight request is still refused: OPTIONS has no route, so the filter, which sits
    // behind the routes, never sees it.
    const std::vector<RequestField> preflight = {{"Origin", "https://a.example"},
                                                 {"Access-Control-Request-Method", "GET"}};
    const struct {
        std::string_view method;
        std::vector<RequestField> fields;
    } cases[] = {
        {"PUT", {}},
        {"HEAD", {}},
        {"OPTIONS", {}},
        {"get", {}},
        {"Post", {{"Origin", "https://a.example"}}},
        {"OPTIONS", preflight},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " with " + std::to_string(c.fields.size()));
        Exchange call(c.method, "/api/v1/journal/entry/2020-02-29", c.fields);
        serve(call);
        EXPECT_EQ(call.w.status(), 405);
        EXPECT_EQ(call.w.body(), "");
        EXPECT_EQ(call.w.header().size(), 0u);  // no "Allow", no cross-origin header
    }
    EXPECT_TRUE(seen.empty());
}

TEST_F(RouterTest, PathsOutsideTheTemplateGet404WhateverTheMethod) {
    // Decoding comes before matching, so "2020%2F02%2F29" turns into three segments, and a
    // variable does not span a slash. It must not be empty either, which rules out the bare
    // "/entry/". With no path match the method no longer matters, so PUT gets 404 here and not
    // 405.
    const struct {
        std::string_view method, target;
    } cases[] = {
        {"GET", "/api/v1/journal/entry/"},
        {"GET", "/api/v1/journal/entry"},
        {"GET", "/API/v1/journal/entry/2020-02-29"},
        {"GET", "/api/v1/journal/entry/2020%2F02%2F29"},
        {"GET", "/api/v1/journal/entry/a/b"},
        {"GET", "/"},
        {"PUT", "/nothing/here"},
        {"OPTIONS", "/api/v1/journal/entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
        Exchange call(c.method, c.target);
        serve(call);
        EXPECT_EQ(call.w.status(), 404);
        EXPECT_EQ(call.w.body(), "404 page not found\n");
        EXPECT_EQ(call.header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(call.header("X-Content-Type-Options"), "nosniff");
        // Just the two headers checked above; an extra one would fail here.
        EXPECT_EQ(call.w.header().size(), 2u);
    }
    EXPECT_TRUE(seen.empty());
}

TEST_F(RouterTest, FinalSlashIsRedirectedAwayWithTheQueryKept) {
    // The path in the new location is encoded afresh from its decoded form: "%41" comes back as a
    // plain A, while "%20" and "%3F" are escaped again. The query is copied as it came, and an
    // absolute target keeps its scheme, host and port.
    const struct {
        std::string_view method, target, location;
    } cases[] = {
        {"GET", "/api/v1/journal/entry/2020-02-29/", "/api/v1/journal/entry/2020-02-29"},
        {"GET", "/api/v1/journal/entry/2020-02-29/?a=1", "/api/v1/journal/entry/2020-02-29?a=1"},
        {"POST", "/api/v1/journal/entry/2020-02-29/", "/api/v1/journal/entry/2020-02-29"},
        {"DELETE", "/api/v1/journal/entry/2020-02-29/?a=1", "/api/v1/journal/entry/2020-02-29?a=1"},
        {"GET", "/api/v1/journal/entry/a%20b%3F/", "/api/v1/journal/entry/a%20b%3F"},
        {"GET", "/api/v1/journal/entry/%41/", "/api/v1/journal/entry/A"},
        {"GET",
         "http://h.test:8080/api/v1/journal/entry/d/?q",
         "http://h.test:8080/api/v1/journal/entry/d?q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
        Exchange call(c.method, c.target, {{"Origin", "https://a.example"}});
        serve(call);
        EXPECT_EQ(call.w.status(), 301);
        EXPECT_EQ(call.header("Location"), c.location);
        // The request has an Origin, yet the redirect is sent before the filter could answer it.
        EXPECT_FALSE(call.header("Access-Control-Allow-Origin"));
        // Only GET gets the short HTML page and its content type; the other methods get the
        // Location header alone.
        if (c.method == "GET") {
            EXPECT_EQ(call.header("Content-Type"), "text/html; charset=utf-8");
            EXPECT_EQ(call.w.body(),
                      "<a href=\"" + std::string(c.location) + "\">Moved Permanently</a>.\n\n");
            EXPECT_EQ(call.w.header().size(), 2u);
        } else {
            EXPECT_EQ(call.w.body(), "");
            EXPECT_EQ(call.w.header().size(), 1u);
        }
    }
    EXPECT_TRUE(seen.empty());
}

TEST_F(RouterTest, RedirectBodyEscapesTheTargetForHtml) {
    // The same target appears twice in the answer: raw in the Location header and escaped in the
    // link, where an unescaped quote would end the href attribute.
    Exchange call("GET", "/api/v1/journal/entry/x&y/?a=1&b='\"<>");
    serve(call);
    EXPECT_EQ(call.header("Location"), "/api/v1/journal/entry/x&y?a=1&b='\"<>");
    EXPECT_EQ(call.w.body(),
              "<a href=\"/api/v1/journal/entry/x&amp;y?a=1&amp;b=&#39;&#34;&lt;&gt;\">"
              "Moved Permanently</a>.\n\n");
}

TEST_F(RouterTest, UncleanPathsAreRedirectedBeforeAnyRouteForEveryMethod) {
    // Cleaning works on the decoded path, so "a%2F..%2Fb" is read as "a/../b" and shrinks to "b".
    // The result is encoded again: "/../a%20b%3Fc%25/./" cleans to "/a b?c%/" and is sent as
    // "/a%20b%3Fc%25/". A query is kept as it is, even a lone question mark, and an absolute
    // target without a path gets "/".
    const struct {
        std::string_view target, location;
    } cases[] = {
        {"//api/v1/journal/entry/2020-02-29", "/api/v1/journal/entry/2020-02-29"},
        {"/api/v1/journal/x/../entry/2020-02-29", "/api/v1/journal/entry/2020-02-29"},
        {"/api/v1/journal/entry/a%2F..%2Fb", "/api/v1/journal/entry/b"},
        {"/api/./v1/journal/entry/d?x=1&y=%20", "/api/v1/journal/entry/d?x=1&y=%20"},
        {"//x?", "/x?"},
        {"/../a%20b%3Fc%25/./", "/a%20b%3Fc%25/"},
        {"/nowhere//at/all", "/nowhere/at/all"},
        {"http://h.test//api/v1/journal/entry/d?q=1", "http://h.test/api/v1/journal/entry/d?q=1"},
        {"http://h.test", "http://h.test/"},
    };
    // PUT and OPTIONS have no route and "/nowhere//at/all" fits no template, yet all are
    // redirected, because cleaning comes before any route is tried.
    for (const std::string_view method : {"GET", "POST", "DELETE", "PUT", "OPTIONS"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(method) + " " + std::string(c.target));
            Exchange call(method, c.target, {{"Origin", "https://a.example"}});
            serve(call);
            EXPECT_EQ(call.w.status(), 301);
            EXPECT_EQ(call.header("Location"), c.location);
            EXPECT_EQ(call.w.header().size(), 1u);  // no content type, no cross-origin header
            // Unlike the final-slash redirect, this one has no HTML page even for GET.
            EXPECT_EQ(call.w.body(), "");
        }
    }
    EXPECT_TRUE(seen.empty());
}

TEST_F(RouterTest, NonEmptyOriginGetsTheOpenHeaderOnRoutedAnswers) {
    // The header name is matched without regard to case, and the text "null" counts as an origin
    // like any other. An empty value is treated like a missing header.
    const struct {
        std::vector<RequestField> fields;
        std::optional<std::string> allow;
    } cases[] = {
        {{{"Origin", "https://a.example"}}, "*"},
        {{{"origin", "null"}}, "*"},
        {{}, std::nullopt},
        {{{"Origin", ""}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields.empty() ? "no origin" : std::string(c.fields[0].value));
        seen.clear();
        Exchange call("POST", "/api/v1/journal/entry/2022-10-15", c.fields);
        serve(call);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].allowOrigin, c.allow);  // already there when the handler runs
        const auto allow = call.header("Access-Control-Allow-Origin");
        EXPECT_EQ(allow ? std::optional<std::string>(*allow) : std::nullopt, c.allow);
        // The answer is the same star for each non-empty origin, not an echo of it.
        EXPECT_FALSE(call.header("Vary"));
    }
}

// Writes one log entry per run: the route's name, then those of a and b that are set, in that
// fixed order. The log is held by reference, so it must outlive the handlers; the tests declare it
// before the router for that reason.
http::HandlerFunc named(std::vector<std::string>& log, std::string name) {
    return [&log, name](ResponseWriter& w, Request& r) -> http::Awaitable<void> {
        std::string entry = name;
        for (std::string_view var : {"a", "b"}) {
            if (auto v = r.vars.get(var)) {
                entry += " " + std::string(var) + "=" + std::string(*v);
            }
        }
        log.push_back(entry);
        w.writeHeader(200);
        co_return;
    };
}

TEST(Router, TriesRoutesInOrderAndKeepsLookingAfterAMethodMismatch) {
    std::vector<std::string> log;
    RequestRouter router;
    router.strictSlash(true);
    ASSERT_FALSE(router.handle({"post"}, "/r/{a}", "first", named(log, "first")));
    ASSERT_FALSE(router.handle({"GET", "put"}, "/r/{b}", "second", named(log, "second")));
    ASSERT_FALSE(router.handle({"GET"}, "/r/fixed", "shadowed", named(log, "shadowed")));
    // "GET /r/fixed" passes over the first route, whose method differs, and stops at the second,
    // so the more exact third route is never reached. A method registered as "post" serves POST,
    // but a request that says "post" gets 405: case is levelled on registration, not on the
    // request. PUT logs "second b=x" without a, so the variable of the rejected first route does
    // not carry over.
    const struct {
        std::string_view method, target;
        int status;
        std::string_view ran;
    } cases[] = {
        {"POST", "/r/x", 200, "first a=x"},
        {"PUT", "/r/x", 200, "second b=x"},
        {"GET", "/r/fixed", 200, "second b=fixed"},
        {"post", "/r/x", 405, ""},
        {"PATCH", "/r/fixed", 405, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
        log.clear();
        Exchange call(c.method, c.target);
        test_support::RunSync(router.serve(call.w, call.r));
        EXPECT_EQ(call.w.status(), c.status);
        // A refused request must leave the log empty, so no handler ran on the way to the 405.
        EXPECT_EQ(log,
                  c.ran.empty() ? std::vector<std::string>{}
                                : std::vector<std::string>{std::string(c.ran)});
    }
}

TEST(Router, TemplateWithFinalSlashRedirectsToItsOwnForm) {
    std::vector<std::string> log;
    RequestRouter router;
    router.strictSlash(true);
    ASSERT_FALSE(router.handle({"GET"}, "/dir/{a}/", "dir", named(log, "dir")));
    // The redirect also works the other way round: the missing slash is added to the path, ahead
    // of the query, so "/dir/x?y" becomes "/dir/x/?y".
    Exchange bare("GET", "/dir/x?y");
    test_support::RunSync(router.serve(bare.w, bare.r));
    EXPECT_EQ(bare.w.status(), 301);
    EXPECT_EQ(bare.header("Location"), "/dir/x/?y");
    Exchange slashed("GET", "/dir/x/");
    test_support::RunSync(router.serve(slashed.w, slashed.r));
    EXPECT_EQ(slashed.w.status(), 200);
    // One entry after two requests: the redirected one did not run the handler.
    EXPECT_EQ(log, std::vector<std::string>{"dir a=x"});
}

TEST(Router, WithoutStrictSlashTheFinalSlashMustMatchExactly) {
    std::vector<std::string> log;
    // strictSlash is not called here, so this is the default: a path that differs by its final
    // slash is not found, where the strict router would redirect it.
    RequestRouter router;
    ASSERT_FALSE(router.handle({"GET"}, "/a/{a}", "plain", named(log, "plain")));
    Exchange slashed("GET", "/a/x/");
    test_support::RunSync(router.serve(slashed.w, slashed.r));
    EXPECT_EQ(slashed.w.status(), 404);
    Exchange bare("GET", "/a/x");
    test_support::RunSync(router.serve(bare.w, bare.r));
    EXPECT_EQ(bare.w.status(), 200);
    EXPECT_EQ(log, std::vector<std::string>{"plain a=x"});
}

TEST(Router, RejectsTemplatesItCannotCompile) {
    RequestRouter router;
    // These cover an empty template, a missing leading slash, unbalanced, empty and nested braces,
    // a repeated name, and a pattern after a colon, which is not supported. The last one is well
    // formed but has five variables, more than a template may hold.
    for (std::string_view bad : {"",
                                 "no/slash",
                                 "/{a",
                                 "/a}",
                                 "/{}",
                                 "/{a}/{a}",
                                 "/{a:[0-9]+}",
                                 "/{a{b}}",
                                 "/{a}/{b}/{c}/{d}/{e}"}) {
        SCOPED_TRACE(std::string(bad));
        const error::Error err = router.handle({"GET"}, bad, "bad", {});
        EXPECT_TRUE(err);
        // The message must quote the rejected template. Searching for an empty string would
        // succeed in any message, so for that case a pair of quotes is looked for instead.
        EXPECT_NE(err.message().find(bad.empty() ? "\"\"" : bad), std::string_view::npos);
    }
}

}  // namespace
}  // namespace platform::router
