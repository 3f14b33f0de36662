/*
 * Checks two judgements made on request fields: which body framing the Transfer-Encoding fields
 * ask for, and whether a Host value is acceptable. The first takes rows of fields, turns them into
 * text and passes that through RequestFields, so several fields of one name are judged together.
 * Host values are checked first against a table written by hand, then against Boost.URL's
 * authority parser over every string of up to four characters from a small alphabet. The second
 * check catches disagreements that nobody thought to put in the table.
 */
#include "platform/http/wire/field_rules.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

#include "platform/http/wire/request_fields.hpp"
#include "tests/support/field_lines.hpp"

namespace platform::http {
namespace {

// Gives a mismatch a readable name in the test output; "?" stands for a value outside the four
// listed ones.
const char* nameOf(TransferCoding t) {
    switch (t) {
        case TransferCoding::None:
            return "None";
        case TransferCoding::Chunked:
            return "Chunked";
        case TransferCoding::Malformed:
            return "Malformed";
        case TransferCoding::NotImplemented:
            return "NotImplemented";
    }
    return "?";
}

// A body framed one way by this server and another way by a proxy in front of it is how
// requests are smuggled: only "chunked", once and last, frames a body here; a coding before
// it is understood but not decoded; anything else is refused.
TEST(FieldRules, TransferEncodingFramesOnlyByOneChunkedLast) {
    struct Case {
        const char* name;
        // Order matters: the codings of repeated fields count as one list, so "gzip" followed by
        // "chunked" differs from the reverse.
        std::vector<RequestField> fields;
        TransferCoding coding;
    };
    // The split between the two refusals hangs on the end of the list. "gzip, chunked" ends in its
    // one "chunked", so the framing is clear but the coding is not supported: NotImplemented.
    // "chunked, gzip" and "gzip" alone leave no usable end of body: Malformed. Empty list elements
    // are skipped, yet a field with nothing but empty elements is Malformed, unlike no field at
    // all, which is None.
    const Case cases[] = {
        {"no fields", {}, TransferCoding::None},
        {"other fields only",
         {{"Host", "x"}, {"Content-Length", "3"}, {"TE", "chunked"}},
         TransferCoding::None},
        {"chunked", {{"Transfer-Encoding", "chunked"}}, TransferCoding::Chunked},
        {"value case", {{"Transfer-Encoding", "Chunked"}}, TransferCoding::Chunked},
        {"name case", {{"transfer-ENCODING", "CHUNKED"}}, TransferCoding::Chunked},
        {"empty elements around", {{"Transfer-Encoding", ", chunked ,"}}, TransferCoding::Chunked},
        {"tabs around", {{"Transfer-Encoding", "\tchunked\t"}}, TransferCoding::Chunked},
        {"empty field, then chunked",
         {{"Transfer-Encoding", ""}, {"Transfer-Encoding", "chunked"}},
         TransferCoding::Chunked},
        {"quoted", {{"Transfer-Encoding", "\"chunked\""}}, TransferCoding::Malformed},
        {"parameter", {{"Transfer-Encoding", "chunked;q=1"}}, TransferCoding::Malformed},
        {"parameter after space",
         {{"Transfer-Encoding", "chunked ; a=b"}},
         TransferCoding::Malformed},
        {"prefix", {{"Transfer-Encoding", "xchunked"}}, TransferCoding::Malformed},
        {"suffix", {{"Transfer-Encoding", "chunkedx"}}, TransferCoding::Malformed},
        {"gzip alone", {{"Transfer-Encoding", "gzip"}}, TransferCoding::Malformed},
        {"identity", {{"Transfer-Encoding", "identity"}}, TransferCoding::Malformed},
        {"chunked not last", {{"Transfer-Encoding", "chunked, gzip"}}, TransferCoding::Malformed},
        {"chunked twice", {{"Transfer-Encoding", "chunked, chunked"}}, TransferCoding::Malformed},
        {"two fields, both chunked",
         {{"Transfer-Encoding", "chunked"}, {"transfer-encoding", "chunked"}},
         TransferCoding::Malformed},
        {"two fields, chunked first",
         {{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "gzip"}},
         TransferCoding::Malformed},
        {"empty value", {{"Transfer-Encoding", ""}}, TransferCoding::Malformed},
        {"only empty elements", {{"Transfer-Encoding", " , ,"}}, TransferCoding::Malformed},
        {"two codings without a comma",
         {{"Transfer-Encoding", "gzip chunked"}},
         TransferCoding::Malformed},
        {"gzip, chunked", {{"Transfer-Encoding", "gzip, chunked"}}, TransferCoding::NotImplemented},
        {"two codings before chunked",
         {{"Transfer-Encoding", "deflate,gzip,chunked"}},
         TransferCoding::NotImplemented},
        {"gzip and chunked as two fields",
         {{"Transfer-Encoding", "gzip"}, {"Host", "x"}, {"Transfer-Encoding", "chunked"}},
         TransferCoding::NotImplemented},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string lines = test_support::FieldLines(c.fields);
        EXPECT_STREQ(nameOf(JudgeTransferEncoding(RequestFields(lines))), nameOf(c.coding));
    }
}

TEST(FieldRules, HostIsAnAuthorityWithoutUserInfo) {
    struct Case {
        std::string_view value;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"localhost", true},
        {"localhost:8080", true},
        {"localhost:", true},
        {"[::1]", true},
        {"[::1]:80", true},
        {"127.0.0.1", true},
        {"127.0.0.1:443", true},
        {"%41b", true},
        {"[v1.x]", true},
        {"a-b.c_d~e", true},
        {"999.999.999.999", true},
        {"h:123456789012345678901234567890", true},
        {":80", true},
        {"local host", false},
        {" localhost", false},
        {"localhost/x", false},
        {"localhost?x", false},
        {"localhost#x", false},
        {"u@h", false},
        {"@h", false},
        {"h:8o", false},
        {"h:-1", false},
        {"h:80:80", false},
        {"[::1", false},
        {"::1]", false},
        {"[::1]x", false},
        {"[zz::1]", false},
        {"%zz", false},
        {"%4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(IsValidHost(c.value), c.valid);
    }
}

// The common forms are judged without the full grammar; every short value over the bytes that
// matter to either path must get the grammar's verdict.
TEST(FieldRules, HostShortcutAgreesWithTheGrammar) {
    // Holds the bytes that have a role in an authority, such as colon, brackets, percent and at
    // sign, next to a letter, a digit and bytes that are never allowed raw. The alphabet has 14
    // characters, so each extra level of depth multiplies the work by 14.
    constexpr std::string_view alphabet = "a1.-_~:@[]%/ \x80";
    std::string value;
    std::size_t checked = 0;
    // The lambda receives itself as `self` in order to recurse. Its return type is spelled out as
    // void because ASSERT_EQ leaves the function with a plain return.
    const auto visit = [&](auto& self, std::size_t left) -> void {
        const auto authority = boost::urls::parse_authority(value);
        // The parse result must be tested first: has_userinfo() may be asked only of an authority
        // that parsed.
        ASSERT_EQ(IsValidHost(value), authority && !authority->has_userinfo()) << value;
        ++checked;
        if (left == 0) {
            return;
        }
        for (const char c : alphabet) {
            // `value` is shared by all levels, so every push is undone by a pop before the next
            // character is tried.
            value.push_back(c);
            self(self, left - 1);
            value.pop_back();
            // ASSERT_EQ ends only the innermost call; without this check the callers would carry
            // on and report thousands of further values.
            if (HasFatalFailure()) {
                return;
            }
        }
    };
    visit(visit, 4);
    // Depth 4 visits 1 + 14 + 196 + 2744 + 38416 = 41371 values, the empty one included. The lower
    // bound makes the test fail if a change to the alphabet or the depth quietly shrinks the
    // search.
    EXPECT_GT(checked, 30000u);
}

}  // namespace
}  // namespace platform::http
