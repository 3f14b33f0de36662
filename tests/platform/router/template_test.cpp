/*
 * Checks path templates through a table of template, strict-slash flag and path: each row is
 * compiled, matched against its path and, on a match, has its captured values compared in template
 * order. A second test reads back variable names and the trailing-slash property without matching
 * a path.
 */
#include "platform/router/template.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace platform::router {
namespace {

// Each case: template, strict slash, path, and the variable values when it matches.
TEST(Template, MatchesWholePathsAsTheEquivalentAnchoredPatternWould) {
    // Variables are greedy but need at least one character each: `/{a}-{b}` on `/x-y-z` gives
    // `x-y` and `z`, `/{a}{b}` on `/xyz` gives `xy` and `z`, and `/x-` fails because nothing is
    // left for `b`. The strict flag tolerates one trailing slash added or left out, but the root
    // does not accept `//`.
    const struct {
        std::string_view tpl;
        bool strict;
        std::string_view path;
        bool matches;
        std::vector<std::string_view> values;
    } cases[] = {
        {"/api/v1/journal/entry/{date}",
         true,
         "/api/v1/journal/entry/2020-02-29",
         true,
         {"2020-02-29"}},
        {"/api/v1/journal/entry/{date}",
         true,
         "/api/v1/journal/entry/2020-02-29/",
         true,
         {"2020-02-29"}},
        {"/api/v1/journal/entry/{date}", true, "/api/v1/journal/entry/", false, {}},
        {"/api/v1/journal/entry/{date}", true, "/api/v1/journal/entry", false, {}},
        {"/api/v1/journal/entry/{date}", true, "/api/v1/journal/entry/a/b", false, {}},
        {"/api/v1/journal/entry/{date}", true, "/API/v1/journal/entry/a", false, {}},
        {"/api/v1/journal/entry/{date}", false, "/api/v1/journal/entry/a/", false, {}},
        {"/{a}-{b}", true, "/x-y-z", true, {"x-y", "z"}},
        {"/{a}{b}", true, "/xyz", true, {"xy", "z"}},
        {"/{a}-{b}", true, "/x-", false, {}},
        {"/f/{a}.json", true, "/f/a.b.json", true, {"a.b"}},
        {"/{a}/{b}", true, "/x/y/", true, {"x", "y"}},
        {"/static/", true, "/static", true, {}},
        {"/static/", true, "/static/", true, {}},
        {"/static/", false, "/static", false, {}},
        {"/", true, "/", true, {}},
        {"/", true, "//", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tpl) + (c.strict ? " strict " : " ") + std::string(c.path));
        auto t = Template::Compile(c.tpl, c.strict);
        ASSERT_TRUE(t) << t.error().message();
        Template::Values values;
        ASSERT_EQ(t->match(c.path, values), c.matches);
        if (!c.matches) {
            continue;
        }
        // The loop below runs over the expected values only, so without this check a surplus
        // variable would go unnoticed.
        ASSERT_EQ(t->varCount(), c.values.size());
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(values[i], c.values[i]);
        }
    }
}

TEST(Template, VariableNamesViewTheTemplateText) {
    auto t = Template::Compile("/{year}/{month}", true);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->varCount(), 2u);
    EXPECT_EQ(t->varName(0), "year");
    EXPECT_EQ(t->varName(1), "month");
    // The result follows the template's text, which ends in `{month}`, even though the strict flag
    // is on.
    EXPECT_FALSE(t->endsWithSlash());
}

}  // namespace
}  // namespace platform::router
