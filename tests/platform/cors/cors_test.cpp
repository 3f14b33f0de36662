/*
 * Runs the CORS filter around a recording inner handler, for each pairing of a response status
 * with a set of request fields. The filter decides from the first Origin field alone and sets its
 * header before handing over, so the inner handler can already see it. Whatever the decision, the
 * inner handler runs once and its status stands.
 */
#include "platform/cors/cors.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/exchange.hpp"
#include "tests/support/run_sync.hpp"

namespace platform::cors {
namespace {

using http::Request;
using http::RequestField;
using http::ResponseWriter;

TEST(CorsFilter, NonEmptyFirstOriginGetsTheOpenHeaderBeforeTheInnerHandlerRuns) {
    // Names match in any case, and `null` counts as a value like any other. With two Origin fields
    // the first decides: an empty one in front blocks the header even though a full one follows.
    const struct {
        std::vector<RequestField> fields;
        bool allowed;
    } cases[] = {
        {{}, false},
        {{{"Origin", ""}}, false},
        {{{"Origin", "https://a.example"}}, true},
        {{{"oRiGiN", "null"}}, true},
        {{{"Origin", ""}, {"Origin", "https://a.example"}}, false},
        {{{"Referer", "https://a.example/"}}, false},
    };
    for (const int status : {200, 400, 422, 501}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(status) + " with " + std::to_string(c.fields.size()));
            // Stays empty when the inner handler finds no header, which keeps absence apart from
            // an empty value.
            std::optional<std::string> seenByInner;
            int calls = 0;
            // The inner handler captures these locals by reference, so its run has to finish
            // within this loop pass.
            http::HandlerFunc filter =
                NewFilter([&](ResponseWriter& w, Request&) -> http::Awaitable<void> {
                    ++calls;
                    if (auto o = w.header().get("Access-Control-Allow-Origin")) {
                        seenByInner = std::string(*o);
                    }
                    w.header().set("Content-Type", "application/json; charset=UTF-8");
                    w.writeHeader(status);
                    co_return;
                });
            test_support::Exchange x("POST", "/", c.fields);
            test_support::RunSync(filter(x.w, x.r));
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(x.w.status(), status);
            EXPECT_EQ(seenByInner, c.allowed ? std::optional<std::string>("*") : std::nullopt);
            // Content-Type from the inner handler makes one, the open header a second; the count
            // exposes anything else the filter might add.
            EXPECT_EQ(x.w.header().size(),
                      c.allowed ? 2u : 1u);  // never Vary, credentials or expose
            EXPECT_EQ(x.w.header().has("Access-Control-Allow-Origin"), c.allowed);
        }
    }
}

}  // namespace
}  // namespace platform::cors
