/*
 * Table-driven checks of the two steps that turn a request target into text a router can use.
 * SplitTarget takes the method and the target and yields a path and a raw query, or nothing when
 * it refuses the target. AppendPercentDecoded then works on one piece of text, adding the decoded
 * bytes to a string and reporting by its result whether the escapes were whole. Splitting leaves
 * escapes as they are, so an encoded "?" or "/" cannot move the cut.
 */
#include "platform/http/wire/target.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace platform::http {
namespace {

using namespace std::literals;

// Expected halves of a split. The views point at string literals, which live as long as the
// program, so the tables may hold them freely.
struct Parts {
    std::string_view path;
    std::string_view query;
};

// The forms of RFC 9112 3.2: the router sees only a path and a query, whichever form the
// client sent; a target it could misread is refused before it gets there.
TEST(Target, SplitsEachAcceptedFormIntoPathAndQuery) {
    struct Case {
        std::string_view method;
        std::string_view target;
        Parts expected;
    };
    // The first "?" makes the cut and later ones belong to the query: "/a?b?c" gives "/a" and
    // "b?c". An absolute-form target without a path yields an empty path, not "/", and CONNECT
    // yields two empty parts, so a caller must be ready for an empty path on success.
    const Case cases[] = {
        {"GET", "/", {"/", ""}},
        {"GET", "/a/b", {"/a/b", ""}},
        {"GET", "/a/b?x=1&y=2", {"/a/b", "x=1&y=2"}},
        {"GET", "/a?b?c", {"/a", "b?c"}},
        {"GET", "/a?", {"/a", ""}},
        {"GET", "/?x", {"/", "x"}},
        {"GET", "//a", {"//a", ""}},
        {"GET", "/a%20b?c%20d", {"/a%20b", "c%20d"}},
        {"GET", "/caf\xc3\xa9", {"/caf\xc3\xa9", ""}},
        {"GET", "http://h/a?q", {"/a", "q"}},
        {"GET", "HTTPS://h:443/a/b", {"/a/b", ""}},
        {"GET", "http://h", {"", ""}},
        {"GET", "http://h?q", {"", "q"}},
        {"GET", "http://u@h:80/p?q?r", {"/p", "q?r"}},
        {"GET", "web+x-y.z://h/p", {"/p", ""}},
        {"OPTIONS", "*", {"*", ""}},
        {"CONNECT", "h:443", {"", ""}},
        {"CONNECT", "[::1]:443", {"", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.method << " " << c.target);
        const auto got = SplitTarget(c.method, c.target);
        // Must be an ASSERT, because the lines below dereference the optional.
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->path, c.expected.path);
        EXPECT_EQ(got->rawQuery, c.expected.query);
        // Views of the target itself: the request keeps them without a copy.
        const auto inside = [&](std::string_view part) {
            // An empty part passes without a look at its pointer, since an empty view need not
            // point into the target.
            return part.empty() || (part.data() >= c.target.data() &&
                                    part.data() + part.size() <= c.target.data() + c.target.size());
        };
        EXPECT_TRUE(inside(got->path));
        EXPECT_TRUE(inside(got->rawQuery));
    }
}

TEST(Target, SplitRefusesControlBytesSpacesAndOtherForms) {
    struct Case {
        const char* name;
        std::string_view method;
        std::string_view target;
    };
    // The NUL row needs the sv suffix: built from a plain pointer, the view would end at the NUL
    // and hold just "/a", a target that is accepted. The method is matched with its case kept, so
    // "connect" does not open the way to "h:443".
    const Case cases[] = {
        {"empty", "GET", ""},
        {"space", "GET", "/a b"},
        {"tab", "GET", "/a\tb"},
        {"CR", "GET", "/a\rb"},
        {"LF", "GET", "/a\nb"},
        {"NUL", "GET", "/a\0b"sv},
        {"control byte", "GET", "/a\x01"},
        {"control byte in query", "GET", "/a?b\x1f"},
        {"DEL", "GET", "/a\x7f"},
        {"DEL in absolute-form", "GET", "http://h/\x7f"},
        {"relative path", "GET", "a/b"},
        {"query alone", "GET", "?x"},
        {"authority-form outside CONNECT", "GET", "h:443"},
        {"authority-form, method in lower case", "connect", "h:443"},
        {"CONNECT with a path", "CONNECT", "h:443/a"},
        {"star with more", "OPTIONS", "*x"},
        {"star with query", "OPTIONS", "*?x"},
        {"two stars", "OPTIONS", "**"},
        {"scheme missing", "GET", "://h/a"},
        {"scheme starting with a digit", "GET", "1http://h/a"},
        {"scheme with a bad byte", "GET", "ht_tp://h/a"},
        {"one slash after scheme", "GET", "http:/h/a"},
        {"percent-encoded slash first", "GET", "%2Fa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(SplitTarget(c.method, c.target).has_value());
    }
}

// Decoded once: "%252F" stays "%2F", so a path cannot be decoded into a different route
// by a second pass; "+" is not a space outside forms.
TEST(Target, PercentDecodingAcceptsOnlyWholeEscapes) {
    struct Case {
        const char* name;
        std::string_view encoded;
        // nullopt means the input is refused; an empty view is a success that decodes to nothing.
        std::optional<std::string_view> decoded;
    };
    // In "%%41" the first percent sign is followed by "%4", which is not two hex digits, so the
    // whole input is refused. "%+1" guards against a number parser that would take a sign as part
    // of the digits.
    const Case cases[] = {
        {"empty", "", ""},
        {"no escape", "/a/b", "/a/b"},
        {"plus kept", "a+b", "a+b"},
        {"upper hex", "%41%42", "AB"},
        {"lower hex", "%2f%2F", "//"},
        {"in the middle", "a%20b", "a b"},
        {"at the end", "ab%21", "ab!"},
        {"NUL", "%00", "\0"sv},
        {"high byte", "%ff%C3%A9", "\xff\xc3\xa9"},
        {"decoded once", "%252F", "%2F"},
        {"percent alone", "%", std::nullopt},
        {"one digit", "%2", std::nullopt},
        {"one digit after text", "ab%4", std::nullopt},
        {"not hex", "%zz", std::nullopt},
        {"first not hex", "%g0", std::nullopt},
        {"second not hex", "%0g", std::nullopt},
        {"escaped percent sign", "%%41", std::nullopt},
        {"good then bad", "%41%", std::nullopt},
        {"sign inside", "%+1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting with text in place shows that decoding appends and does not overwrite.
        std::string out = "kept";
        const bool ok = AppendPercentDecoded(out, c.encoded);
        EXPECT_EQ(ok, c.decoded.has_value());
        // This holds after a refusal too. What may follow the prefix then is left open, so a
        // caller should not rely on the string being unchanged.
        EXPECT_TRUE(out.starts_with("kept"));
        if (c.decoded) {
            EXPECT_EQ(out, "kept" + std::string(*c.decoded));
        }
    }
}

}  // namespace
}  // namespace platform::http
