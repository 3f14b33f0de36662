/*
 * Checks the status, body and Content-Type that EncodeJSONResponse leaves in a bare
 * ResponseWriter, where a false Error means success.
 */
#include "veskapi/encode_json_response.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace veskapi {
namespace {

using platform::http::ResponseWriter;
using platform::json::Value;

constexpr std::string_view kJson = "application/json; charset=UTF-8";

TEST(EncodeJSONResponse, AbsentValueIsNull) {
    ResponseWriter w;
    EXPECT_FALSE(EncodeJSONResponse(std::nullopt, 501, w));
    EXPECT_EQ(w.status(), 501);
    EXPECT_EQ(w.body(), "null\n");
    EXPECT_EQ(w.header().get("Content-Type"), kJson);
}

TEST(EncodeJSONResponse, NoStatusMeans200) {
    ResponseWriter w;
    // A type set earlier must be replaced, not joined by a second one, hence the header count of 1
    // below.
    w.header().set("Content-Type", "text/plain");
    EXPECT_FALSE(EncodeJSONResponse(Value("ok"), std::nullopt, w));
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.body(), "\"ok\"\n");
    EXPECT_EQ(w.header().size(), 1u);
    EXPECT_EQ(w.header().get("Content-Type"), kJson);
}

TEST(EncodeJSONResponse, EscapesHtmlCharacters) {
    ResponseWriter w;
    EXPECT_FALSE(EncodeJSONResponse(Value(R"(<b> & "q")"), 400, w));
    EXPECT_EQ(w.body(),
              R"("\u003cb\u003e \u0026 \"q\"")"
              "\n");
}

TEST(EncodeJSONResponse, UnrenderableValueLeavesBodyEmpty) {
    ResponseWriter w;
    const platform::error::Error err =
        EncodeJSONResponse(Value(std::numeric_limits<double>::quiet_NaN()), 201, w);
    // JSON has no NaN, so rendering fails. The status and Content-Type are set all the same, so a
    // caller that sees this error can't assume an untouched response.
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "json: unsupported value: NaN");
    EXPECT_EQ(w.status(), 201);
    EXPECT_EQ(w.body(), "");
    EXPECT_EQ(w.header().get("Content-Type"), kJson);
}

}  // namespace
}  // namespace veskapi
