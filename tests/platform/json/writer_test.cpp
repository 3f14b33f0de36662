/*
 * Pins the exact text the JSON writer produces. String cases go through AppendString, while whole
 * values, numbers and refusals go through Render, whose result holds either the text or an error.
 * Expected output is compared in full, so one changed escape or digit fails a case.
 */
#include "platform/json/writer.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform::json {
namespace {

std::string stringText(std::string_view text) {
    std::string out;
    AppendString(out, text);
    return out;
}

TEST(JsonWriter, EscapesStrings) {
    struct Case {
        std::string text;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"plain", R"("plain")"},
        {"say \"hi\"\\", R"("say \"hi\"\\")"},
        {"\n\r\t", R"("\n\r\t")"},
        {std::string("\0\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
        {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
        {"\x7f/'", "\"\x7f/'\""},
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
        {"a\xff"
         "b",
         R"("a\ufffdb")"},
        {"\xe2\x82", R"("\ufffd\ufffd")"},
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(stringText(c.text), c.json);
    }
}

TEST(JsonWriter, RendersCompactly) {
    // Keys come out in insertion order: "n" stays ahead of "f", which sorting would reverse.
    const Value value(Value::Object{
        {"date", "2022-10-15"},
        {"list", Value::Array{"a", 1, true, nullptr, Value::Array{}, Value::Object{}}},
        {"n", -42},
        {"f", 1.5},
    });
    const auto text = Render(value);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, R"({"date":"2022-10-15","list":["a",1,true,null,[],{}],"n":-42,"f":1.5})");
    EXPECT_EQ(Render(Value()).value(), "null");
}

TEST(JsonWriter, Numbers) {
    struct Case {
        double d;
        std::string json;
    };
    // Exponent form starts at 1e21 and, going down, at 1e-7; the neighbours 1e20 and 1e-6 are
    // still written out in digits.
    const std::vector<Case> cases = {
        {0, "0"},
        {-0.0, "-0"},
        {100, "100"},
        {0.1, "0.1"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {1e-6, "0.000001"},
        {1e-7, "1e-7"},
        {1.5e-300, "1.5e-300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(Render(Value(c.d)).value(), c.json);
    }
}

TEST(JsonWriter, RefusesWhatJsonCannotHold) {
    // The NaN sits behind a valid element, so one bad value deep inside must fail the whole
    // render.
    const auto nan = Render(Value(Value::Array{"x", std::numeric_limits<double>::quiet_NaN()}));
    ASSERT_FALSE(nan.has_value());
    EXPECT_EQ(nan.error().message(), "json: unsupported value: NaN");
    EXPECT_FALSE(Render(Value(std::numeric_limits<double>::infinity())).has_value());
}

}  // namespace
}  // namespace platform::json
