#include "platform/json/quote.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform::json {
namespace {

TEST(JsonQuote, QuotesNames) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    // The row with a NUL gives its length, or the string would end there. The last row splits its
    // literal after \xff because the "b" that follows would otherwise be read as another hex
    // digit.
    const std::vector<Case> cases = {
        {"mood", R"("mood")"},
        {"", R"("")"},
        {"a\"b\\c'", R"("a\"b\\c'")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
        {"caf\xc3\xa9 \xe2\x84\xaa", "\"caf\xc3\xa9 \xe2\x84\xaa\""},
        {"\xc2\xad", R"("\u00ad")"},  // soft hyphen, a format character
        {"\xc2\xa0", R"("\u00a0")"},  // no-break space is not the ASCII space
        {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a well-formed U+FFFD is printable
        {"a\xff"
         "b\xe2\x82",
         R"("a\xffb\xe2\x82")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Quote(c.text), c.quoted);
    }
}

TEST(JsonQuote, QuotesOneCharacter) {
    EXPECT_EQ(QuoteCharacter('x'), "'x'");
    // Only the delimiter in use is escaped: here the single quote is and the double quote is not,
    // the reverse of Quote.
    EXPECT_EQ(QuoteCharacter('\''), R"('\'')");
    EXPECT_EQ(QuoteCharacter('"'), R"('"')");
    EXPECT_EQ(QuoteCharacter('\\'), R"('\\')");
    EXPECT_EQ(QuoteCharacter('\t'), R"('\t')");
    EXPECT_EQ(QuoteCharacter(0x01), R"('\x01')");
    EXPECT_EQ(QuoteCharacter(0xE9), "'\xc3\xa9'");
    EXPECT_EQ(QuoteCharacter(0x2029), R"('\u2029')");
    // Takes a raw byte, not a code point: 0xFE is shown as \xfe, whereas QuoteCharacter turns 0xE9
    // into the two UTF-8 bytes of that character.
    EXPECT_EQ(QuoteInvalidByte(0xFE), R"('\xfe')");
}

TEST(JsonQuote, PrintableClasses) {
    EXPECT_TRUE(IsPrint(' '));
    EXPECT_TRUE(IsPrint('~'));
    EXPECT_TRUE(IsPrint(0x0301));   // combining mark
    EXPECT_TRUE(IsPrint(0x1F600));  // symbol
    EXPECT_FALSE(IsPrint(0x3000));  // ideographic space
    EXPECT_FALSE(IsPrint(0x200B));  // zero-width space, a format character
    EXPECT_FALSE(IsPrint(0xE000));  // private use
    EXPECT_FALSE(IsPrint(0x0378));  // unassigned
}

}  // namespace
}  // namespace platform::json
