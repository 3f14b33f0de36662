/*
 * Sends requests through the complete router, with the real controller on top of a recording
 * FakeService, and checks status, body, headers, log line and the call that reached the service.
 * Each test gets a fresh fixture; tests that loop over cases share its service and log between
 * passes. The fake answers 501 by default, so a 501 shows that a request got all the way to the
 * service, while 400 and 422 come from the controller and 301, 404 and 405 from the router itself.
 */
#include "veskapi/routers.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/router/request_router.hpp"
#include "tests/support/exchange.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/run_sync.hpp"
#include "tests/veskapi/test_support.hpp"

namespace veskapi {
namespace {

namespace http = platform::http;
using test_support::Exchange;
using testing::FakeService;
using testing::MemoryBody;

constexpr std::string_view kEntry = "/api/v1/journal/entry/2020-02-29";

class NewRouterTest : public ::testing::Test {
  protected:
    // Serves one request.
    std::unique_ptr<Exchange> serve(std::string_view method,
                                    std::string_view target,
                                    const std::vector<http::RequestField>& fields = {},
                                    http::BodyStream* body = nullptr) {
        // Held by pointer so that the caller can still inspect the response after the request has
        // run.
        auto x = std::make_unique<Exchange>(method, target, fields, body);
        test_support::RunSync(router->serve(x->w, x->r));
        return x;
    }

    // The message of the only log line, without its date and time.
    std::string onlyLine() const {
        const auto messages = log.messages();
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value; the check for an empty list then keeps `messages[0]` from being read
        // when nothing was logged.
        EXPECT_EQ(messages.size(), 1u);
        return messages.empty() ? std::string() : messages[0];
    }

    // The order of these members matters: the controller refers to the service and the router's
    // handlers are bound to the controller, so each must be built after, and destroyed before, the
    // one it uses.
    FakeService service;
    std::unique_ptr<Router> controller = NewDefaultApiController(service, {});
    std::unique_ptr<platform::router::RequestRouter> router = NewRouter({std::ref(*controller)});
    test_support::LogCapture log;
};

TEST_F(NewRouterTest, RoutesByMethodThroughLogAndFilter) {
    struct Case {
        std::string method;
        std::string op;
    };
    for (const Case& c : {Case{"GET", "GetJournalEntryForDate"},
                          Case{"DELETE", "DeleteJournalEntryForDate"},
                          Case{"POST", "WriteJournalEntryForDate"}}) {
        SCOPED_TRACE(c.method);
        // Without clearing both, the second pass would find two log lines and two recorded calls.
        log.clear();
        service.calls.clear();
        MemoryBody body(R"({"date":"2020-02-29"})");
        const auto x = serve(c.method, "/api/v1/journal/entry/2020-02-29?x=1", {}, &body);
        EXPECT_EQ(x->w.status(), 501);
        EXPECT_EQ(x->w.body(), "\"" + c.op + " method not implemented\"\n");
        ASSERT_EQ(service.calls.size(), 1u);
        EXPECT_EQ(service.calls[0].op, c.op);
        // The query string is not part of the path variable, yet it does appear in the log line
        // checked next.
        EXPECT_EQ(service.calls[0].date, "2020-02-29");
        // Only the start of the line is fixed; whatever follows the route name is not compared.
        const std::string prefix = c.method + " /api/v1/journal/entry/2020-02-29?x=1 " + c.op + " ";
        EXPECT_EQ(onlyLine().substr(0, prefix.size()), prefix);
    }
}

TEST_F(NewRouterTest, CrossOriginHeaderOnEveryRoutedAnswer) {
    struct Case {
        std::string method;
        std::string body;
        std::vector<http::RequestField> fields;
        int status;
        bool allowed;
    };
    // The header depends on a non-empty Origin, whatever its value, and not on the outcome: an
    // empty POST body fails to parse (400), `{}` lacks its date (422), and both still carry it.
    // The field name matches in lower case too, and an empty Origin counts as none.
    const std::vector<Case> cases = {
        {"GET", "", {{"Origin", "https://elsewhere.example"}}, 501, true},
        {"POST", "", {{"origin", "null"}}, 400, true},
        {"POST", "{}", {{"Origin", "x"}}, 422, true},
        {"GET", "", {}, 501, false},
        {"GET", "", {{"Origin", ""}}, 501, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.body);
        MemoryBody body(c.body);
        const auto x = serve(c.method, kEntry, c.fields, &body);
        EXPECT_EQ(x->w.status(), c.status);
        EXPECT_EQ(x->w.header().get("Access-Control-Allow-Origin"),
                  c.allowed ? std::optional<std::string_view>("*") : std::nullopt);
        EXPECT_FALSE(x->w.header().has("Vary"));
    }
}

TEST_F(NewRouterTest, RouterAnswersGetNoLogLineAndNoCrossOriginHeader) {
    struct Case {
        std::string method;
        std::string target;
        int status;
    };
    // Methods and paths are case-sensitive, so `get` is 405 and `/API` is 404. An empty date
    // segment does not match the pattern, and a trailing or doubled slash is answered with a
    // redirect. OPTIONS gets 405 even with the preflight fields sent below.
    const std::vector<Case> cases = {
        {"PUT", std::string(kEntry), 405},
        {"get", std::string(kEntry), 405},
        {"OPTIONS", std::string(kEntry), 405},
        {"GET", "/api/v1/journal/entry/", 404},
        {"GET", "/API/v1/journal/entry/2020-02-29", 404},
        {"GET", std::string(kEntry) + "/", 301},
        {"POST", "//api/v1/journal/entry/2020-02-29", 301},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        const auto x =
            serve(c.method, c.target, {{"Origin", "x"}, {"Access-Control-Request-Method", "GET"}});
        EXPECT_EQ(x->w.status(), c.status);
        EXPECT_FALSE(x->w.header().has("Access-Control-Allow-Origin"));
    }
    // Checked once after the loop, which covers all the cases because nothing was cleared in
    // between.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(service.calls.empty());
}

TEST_F(NewRouterTest, DecodedPathVariable) {
    const auto x = serve("GET", "/api/v1/journal/entry/a%20b");
    ASSERT_EQ(service.calls.size(), 1u);
    // The service gets the decoded text, while the log keeps the target as it was sent.
    EXPECT_EQ(service.calls[0].date, "a b");
    const std::string prefix = "GET /api/v1/journal/entry/a%20b GetJournalEntryForDate ";
    EXPECT_EQ(onlyLine().substr(0, prefix.size()), prefix);
}

}  // namespace
}  // namespace veskapi
