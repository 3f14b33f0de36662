/*
 * Drives the controller's route handlers directly, with no server or router, and checks both the
 * HTTP answer and what reached the fake service. The fixture picks a route by method, attaches the
 * path date by hand and runs the handler to its end, leaving the response in `exchange`. The tests
 * cover the order of decoding and required-field checks, how much of a body is pulled, the size
 * limit, and the options that alter a controller as it is built.
 */
#include "veskapi/api_default.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/exchange.hpp"
#include "tests/support/run_sync.hpp"
#include "tests/veskapi/test_support.hpp"

namespace veskapi {
namespace {

using platform::error::Error;
using test_support::Exchange;
using testing::FakeService;
using testing::MemoryBody;

constexpr std::string_view kPath = "/api/v1/journal/entry/2022-10-15";

// Holds one service and controller per test, while each serve() call gets a new exchange.
class DefaultApiControllerTest : public ::testing::Test {
  protected:
    // Runs the route of `method` on kPath with `body`, the way the router would.
    void serve(std::string_view method, platform::http::BodyStream* body) {
        // Replaced on every call, so a table-driven loop never sees the status, headers or body of
        // the case before. It is a member because the checks run after serve() has returned.
        exchange = std::make_unique<Exchange>(method, kPath, body);
        ASSERT_TRUE(exchange->r.vars.add("date", "2022-10-15"));
        for (const Route& route : routes) {
            if (route.Method == method) {
                // Returns once the handler has finished; an exception from it would leave serve()
                // too.
                test_support::RunSync(route.HandlerFunc(exchange->w, exchange->r));
                return;
            }
        }
        FAIL() << "no route for " << method;
    }

    // The controller refers to this object, so it is declared first and destroyed last. `routes`
    // is likewise filled from the controller declared above it.
    FakeService service;
    std::unique_ptr<Router> controller = NewDefaultApiController(service, {});
    Routes routes = controller->Routes();
    std::unique_ptr<Exchange> exchange;
};

TEST_F(DefaultApiControllerTest, Answers) {
    struct Case {
        std::string method;
        std::string body;
        int status;
        std::string answer;
        bool serviceCalled;
    };
    const std::string required = "\"required field 'date' is zero value.\"\n";
    // The rows fix which check wins. An unknown field beside an empty date gives 400, not 422,
    // because decoding fails before the required check. null, {} and a null date all decode to an
    // empty date and give 422, while a single space is not empty and reaches the service.
    const std::vector<Case> cases = {
        {"GET", "", 501, "\"GetJournalEntryForDate method not implemented\"\n", true},
        {"DELETE", "", 501, "\"DeleteJournalEntryForDate method not implemented\"\n", true},
        {"POST",
         R"({"date":"2022-10-15"})",
         501,
         "\"WriteJournalEntryForDate method not implemented\"\n",
         true},
        {"POST",
         R"({"date":" "})",
         501,
         "\"WriteJournalEntryForDate method not implemented\"\n",
         true},
        {"POST", "", 400, "\"EOF\"\n", false},
        {"POST", "{", 400, "\"unexpected EOF\"\n", false},
        {"POST",
         "<p>",
         400,
         "\"invalid character '\\u003c' looking for beginning of value\"\n",
         false},
        {"POST",
         R"({"mood":"ok","date":""})",
         400,
         "\"json: unknown field \\\"mood\\\"\"\n",
         false},
        {"POST",
         R"({"date":1})",
         400,
         "\"json: cannot unmarshal number into field JournalEntry.date of type string\"\n",
         false},
        {"POST", "null", 422, required, false},
        {"POST", "{}", 422, required, false},
        {"POST", R"({"date":null})", 422, required, false},
        {"POST", R"({"date":""})", 422, required, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.body);
        // The fake keeps adding calls across cases, so the count below needs a clean start.
        service.calls.clear();
        MemoryBody body(c.body);
        serve(c.method, &body);
        EXPECT_EQ(exchange->w.status(), c.status);
        EXPECT_EQ(exchange->w.body(), c.answer);
        EXPECT_EQ(exchange->w.header().get("Content-Type"), "application/json; charset=UTF-8");
        // Ordinary 400 answers leave the connection alone, unlike the one for an oversized body in
        // BodySizeLimit.
        EXPECT_FALSE(exchange->w.header().has("Connection"));
        EXPECT_EQ(service.calls.size(), c.serviceCalled ? 1u : 0u);
    }
}

TEST_F(DefaultApiControllerTest, PassesDatesAndContextUnchanged) {
    // The body's date differs from the path's to show that neither overwrites the other, and a
    // second JSON value after the first is ignored.
    MemoryBody body(R"({"date":"2020-01-01","journal":"j"} {"date":"ignored"})");
    serve("POST", &body);
    ASSERT_EQ(service.calls.size(), 1u);
    const FakeService::Call& call = service.calls[0];
    EXPECT_EQ(call.op, "WriteJournalEntryForDate");
    EXPECT_EQ(call.date, "2022-10-15");
    EXPECT_EQ(call.entry.Date, "2020-01-01");
    EXPECT_EQ(call.entry.Journal, "j");
    // Compares addresses: the service gets the request's own context, not a copy.
    EXPECT_EQ(call.ctx, &exchange->ctx);
}

TEST_F(DefaultApiControllerTest, ReadsBodyOnlyForWrites) {
    for (const char* method : {"GET", "DELETE"}) {
        SCOPED_TRACE(method);
        MemoryBody body("{\"date\":\"x\"}");
        serve(method, &body);
        EXPECT_EQ(body.reads, 0);
        EXPECT_EQ(service.calls.back().date, "2022-10-15");
    }
    // A write stops pulling once the first value has ended.
    MemoryBody body(R"({"date":"x"})" + std::string(1000, ' '), 4);
    serve("POST", &body);
    // The value is 12 bytes long and arrives in pieces of 4, so three reads reach its closing
    // brace and the 1000 spaces are left unread.
    EXPECT_EQ(body.reads, 3);
}

TEST_F(DefaultApiControllerTest, ServiceResults) {
    struct Case {
        std::string name;
        ServiceResult result;
        int status;
        std::string answer;
    };
    // A successful result supplies both status and body, an absent body being written as null.
    // With an error the status of the result still holds, but the error's text replaces its body.
    const std::vector<Case> cases = {
        {"success without body", {Response(200, std::nullopt), Error()}, 200, "null\n"},
        {"success with body",
         {Response(201, platform::json::Value("made")), Error()},
         201,
         "\"made\"\n"},
        {"error hides the body",
         {Response(501, platform::json::Value("x")), Error("nope")},
         501,
         "\"nope\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.result = c.result;
        serve("GET", nullptr);
        EXPECT_EQ(exchange->w.status(), c.status);
        EXPECT_EQ(exchange->w.body(), c.answer);
    }
}

TEST_F(DefaultApiControllerTest, BodyReadFailure) {
    // The body breaks off inside the object, yet the answer must carry the read error and not
    // "unexpected EOF".
    testing::FailingBody body(R"({"date":)");
    serve("POST", &body);
    EXPECT_EQ(exchange->w.status(), 400);
    EXPECT_EQ(exchange->w.body(), "\"read: connection reset by peer\"\n");
    EXPECT_TRUE(service.calls.empty());
}

TEST_F(DefaultApiControllerTest, BodySizeLimit) {
    const std::size_t piece = 64 * 1024;
    {
        // The first value may end exactly at the limit; what follows does not count.
        MemoryBody body(std::string(kMaxBodyBytes - 2, ' ') + "{}" + std::string(10, ' '), piece);
        serve("POST", &body);
        // 422 shows the limit was not hit: {} was decoded in full and then failed the required
        // check for its missing date.
        EXPECT_EQ(exchange->w.status(), 422);
    }
    // In the first text the closing brace is byte kMaxBodyBytes + 1, one too many. In the second
    // the string itself outgrows the limit, so the failure comes in the middle of a value.
    for (const std::string& text : {std::string(kMaxBodyBytes - 1, ' ') + "{}",
                                    R"({"date":")" + std::string(kMaxBodyBytes, 'a') + "\"}"}) {
        MemoryBody body(text, piece);
        serve("POST", &body);
        EXPECT_EQ(exchange->w.status(), 400);
        EXPECT_EQ(exchange->w.body(), "\"http: request body too large\"\n");
        EXPECT_EQ(exchange->w.header().get("Connection"), "close");
        EXPECT_TRUE(service.calls.empty());
    }
}

TEST(NewDefaultApiController, AppliesOptionsInOrder) {
    FakeService service;
    FakeService other;
    std::vector<std::string> seen;
    std::unique_ptr<Router> controller = NewDefaultApiController(
        service,
        {
            [&](DefaultApiController& c) {
                // The first option must find the service and a default error handler already in
                // place, so options alter a complete controller.
                seen.push_back(&c.service.get() == &service && c.errorHandler ? "set" : "unset");
                c.service = other;
            },
            [&](DefaultApiController& c) {
                seen.push_back("second");
                c.errorHandler = [](platform::http::ResponseWriter& w,
                                    platform::http::Request&,
                                    const Error& err,
                                    const ImplResponse*) {
                    w.writeHeader(418);
                    w.write(err.message());
                };
            },
        });
    EXPECT_EQ(seen, (std::vector<std::string>{"set", "second"}));

    Exchange x("GET", kPath, nullptr);
    // Picks the route by position; the message expected below confirms that index 1 is the GET
    // route.
    test_support::RunSync(controller->Routes()[1].HandlerFunc(x.w, x.r));
    EXPECT_EQ(x.w.status(), 418);
    // No JSON quotes or line feed here, since the replacement handler writes the bare message.
    EXPECT_EQ(x.w.body(), "GetJournalEntryForDate method not implemented");
    EXPECT_TRUE(service.calls.empty());
    ASSERT_EQ(other.calls.size(), 1u);
    EXPECT_EQ(other.calls[0].date, "");  // no path variable attached
}

}  // namespace
}  // namespace veskapi
