/*
 * Checks the string helpers behind routing: cleaning a path, quickly testing whether it is already
 * clean, percent-encoding it, and escaping text for HTML. Tables cover the chosen cases, while the
 * fast check and the encoder are also run over whole small input spaces. The two appending helpers
 * write to the end of a string the caller supplies.
 */
#include "platform/router/path.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace platform::router {
namespace {

TEST(CleanPath, Table) {
    // A final slash survives cleaning, but a final dot segment does not leave one: "/a/b/../"
    // becomes "/a/" while "/a/b/.." becomes "/a". Going above the root stays at the root, so in
    // "/a/b/../../../c" the third step up has no effect and the result is "/c". Names that merely
    // contain dots, such as "..." or "..b", are ordinary segments.
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"", "/"},
        {"a", "/a"},
        {"a/b/", "/a/b/"},
        {"/", "/"},
        {"//", "/"},
        {"///a//b", "/a/b"},
        {"/a//b/", "/a/b/"},
        {"/.", "/"},
        {"/./a/./b", "/a/b"},
        {"/a/.", "/a"},
        {"/a/./", "/a/"},
        {"/..", "/"},
        {"/../..", "/"},
        {"/../a", "/a"},
        {"/a/..", "/"},
        {"/a/../", "/"},
        {"/a/b/..", "/a"},
        {"/a/b/../", "/a/"},
        {"/a/b/../../../c", "/c"},
        {"/api/v1/journal/x/../entry/2020-02-29", "/api/v1/journal/entry/2020-02-29"},
        {"/a/.../b", "/a/.../b"},
        {"/a/..b/.c", "/a/..b/.c"},
        {"/a/b/", "/a/b/"},
        {"/a/b", "/a/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(CleanPath(c.in), c.out);
    }
}

// The fast check must agree with the full cleaning on every path, including the odd ones
// made only of slashes and dots.
TEST(IsCleanPath, AgreesWithCleanPathOnEveryShortPath) {
    // A slash, a dot and one ordinary letter are enough to form empty, dot, double-dot and named
    // segments.
    constexpr std::string_view kAlphabet = "/.a";
    std::string p;
    std::size_t checked = 0;
    // A lambda cannot name itself, so it receives itself as an argument. The return type has to be
    // void because ASSERT_EQ leaves by a plain return.
    auto visit = [&](auto& self, std::size_t depth) -> void {
        ++checked;
        ASSERT_EQ(IsCleanPath(p), CleanPath(p) == p) << '"' << p << '"';
        if (depth == 7) {
            return;
        }
        for (const char c : kAlphabet) {
            // The one shared string is extended for the deeper call and restored afterwards, so
            // each visit sees exactly its own path.
            p.push_back(c);
            self(self, depth + 1);
            p.pop_back();
        }
    };
    visit(visit, 0);
    EXPECT_EQ(checked, 3280u);  // 3^0 + ... + 3^7 paths visited
}

TEST(IsCleanPath, CleanedPathsAreClean) {
    for (std::string_view p : {"", "a", "//", "/a/../b/", "/./.", "/x//y/./../"}) {
        SCOPED_TRACE(std::string(p));
        EXPECT_TRUE(IsCleanPath(CleanPath(p)));
    }
}

TEST(AppendEncodedPath, KeepsOnlyTheUnreservedSetAndEncodesEveryOtherByte) {
    constexpr std::string_view kKept =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.~$&+,/:;=@";
    // An int counter can reach 256 and end the loop, which an 8-bit one could not.
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        std::string out;
        // The explicit length lets the zero byte through as data instead of ending the string.
        AppendEncodedPath(out, std::string_view(&c, 1));
        SCOPED_TRACE(b);
        if (kKept.find(c) != std::string_view::npos) {
            EXPECT_EQ(out, std::string(1, c));
        } else {
            // Room for the percent sign, two hex digits and the terminator; byte 32, for instance,
            // gives "%20".
            char expected[4];
            std::snprintf(expected, sizeof expected, "%%%02X", b);
            EXPECT_EQ(out, expected);
        }
    }
}

TEST(AppendEncodedPath, Table) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"/api/v1/journal/entry/a b", "/api/v1/journal/entry/a%20b"},
        {"/a?b#c", "/a%3Fb%23c"},
        {"/100%", "/100%25"},
        {"/x=1&y=2;z:@$+,~", "/x=1&y=2;z:@$+,~"},
        {"/caf\xC3\xA9", "/caf%C3%A9"},
        {"/'\"<>!*()[]", "/%27%22%3C%3E%21%2A%28%29%5B%5D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        // Starting from text that is already there shows that the function appends and does not
        // overwrite.
        std::string out = "prefix";
        AppendEncodedPath(out, c.in);
        EXPECT_EQ(out, "prefix" + std::string(c.out));
    }
}

TEST(AppendHtmlEscaped, EscapesTheFiveSensitiveCharacters) {
    std::string out;
    // Only the ampersand, both quotes and the angle brackets change; the slash, question mark and
    // equals signs pass through.
    AppendHtmlEscaped(out, "/a?b=1&c='x'\"<y>\"");
    EXPECT_EQ(out, "/a?b=1&amp;c=&#39;x&#39;&#34;&lt;y&gt;&#34;");
}

}  // namespace
}  // namespace platform::router
