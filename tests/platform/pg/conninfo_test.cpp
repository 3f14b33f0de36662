/*
 * Checks connection strings from both ends: settings are quoted and joined into keyword=value
 * text, and such text is parsed back into an ordered list of pairs. The password tests join the
 * two halves, so a value that leaks out of its quotes shows up as a changed list. The failure and
 * redaction tests check that a string repeated in a message has its password values masked. All of
 * it works on strings, without a database.
 */
#include "platform/pg/conninfo.hpp"

#include <gtest/gtest.h>

namespace {

using platform::pg::BuildConnInfo;
using platform::pg::ConnParam;
using platform::pg::ConnParams;
using platform::pg::ParseConnInfo;
using platform::pg::QuoteValue;
using platform::pg::RedactConnInfo;

// Each value is wrapped in single quotes, even an empty or plain one, and a backslash goes before
// each inner quote or backslash. The last case is two characters, a backslash and a quote: each
// gets its own backslash, giving four characters between the outer quotes.
TEST(ConnInfo, QuotesEveryValue) {
    const struct {
        const char* value;
        const char* quoted;
    } cases[] = {
        {"", "''"},
        {"plain", "'plain'"},
        {"with space", "'with space'"},
        {"it's", R"('it\'s')"},
        {R"(back\slash)", R"('back\\slash')"},
        {"x host=elsewhere", "'x host=elsewhere'"},
        {R"(\')", R"('\\\'')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(QuoteValue(c.value), c.quoted);
    }
}

TEST(ConnInfo, BuildsTheSettingsInOrderAndLeavesAnEmptyPasswordOut) {
    EXPECT_EQ(BuildConnInfo({"localhost", "vesk", "pw", "vesk", 15432}),
              "host='localhost' user='vesk' password='pw' dbname='vesk' port=15432 "
              "sslmode=disable");
    // An empty password drops the whole keyword instead of writing password=''.
    EXPECT_EQ(BuildConnInfo({"localhost", "vesk", "", "vesk", 15432}),
              "host='localhost' user='vesk' dbname='vesk' port=15432 sslmode=disable");
}

// Pasted in unquoted, these passwords would end their value early or begin a new setting.
// Comparing the whole parsed list catches added, lost, altered and reordered settings alike.
TEST(ConnInfo, NoPasswordCanChangeAnotherSetting) {
    const char* passwords[] = {
        "a b",
        "it's",
        R"(back\slash)",
        " host=elsewhere",
        "' host=elsewhere '",
        R"(\' dbname=other)",
        "trailing\\",
    };
    for (const char* pw : passwords) {
        SCOPED_TRACE(pw);
        const auto params = ParseConnInfo(BuildConnInfo({"localhost", "vesk", pw, "vesk", 5432}));
        ASSERT_TRUE(params) << params.error().message();
        const ConnParams expected = {{"host", "localhost"},
                                     {"user", "vesk"},
                                     {"password", pw},
                                     {"dbname", "vesk"},
                                     {"port", "5432"},
                                     {"sslmode", "disable"}};
        EXPECT_EQ(*params, expected);
    }
}

TEST(ConnInfo, ParsesBareAndQuotedValuesWithBlanksAroundEquals) {
    // The doubled backslash is one backslash in the string. It escapes the blank after it, so x,
    // backslash, blank, y is read as the single value "x y".
    const auto params = ParseConnInfo("  host = db1  port=5432 user='a b' password=x\\ y ");
    ASSERT_TRUE(params) << params.error().message();
    const ConnParams expected = {
        {"host", "db1"}, {"port", "5432"}, {"user", "a b"}, {"password", "x y"}};
    EXPECT_EQ(*params, expected);
}

TEST(ConnInfo, ParseFailuresShowTheStringWithThePasswordHidden) {
    const struct {
        // A std::string with an explicit length of 21 is needed for the last case, because a C
        // string would stop at the embedded NUL. In the second case the open quote swallows "
        // host=x", so everything after the equals sign is masked. The fifth case masks the word
        // after a password keyword even though the equals sign is missing.
        std::string conninfo;
        const char* message;
    } cases[] = {
        {"host=localhost password=secret bogus",
         "cannot parse `host=localhost password=xxxxx bogus`: missing \"=\" after a keyword"},
        {"password='secret host=x", "cannot parse `password=xxxxx`: unterminated quoted string"},
        {"password=secret colour=red",
         "cannot parse `password=xxxxx colour=red`: invalid connection option"},
        {"user=vesk password", "cannot parse `user=vesk password`: missing \"=\" after a keyword"},
        {"user=vesk password secret",
         "cannot parse `user=vesk password xxxxx`: missing \"=\" after a keyword"},
        {std::string("password='a\0b' host=x", 21),
         "cannot parse `password=xxxxx host=x`: value contains a NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conninfo);
        const auto params = ParseConnInfo(c.conninfo);
        ASSERT_FALSE(params);
        EXPECT_TRUE(params.error().is(platform::pg::kParseError));
        EXPECT_EQ(params.error().message(), c.message);
        EXPECT_EQ(std::string(params.error().message()).find("secret"), std::string::npos);
    }
}

// The escaped quote does not end the first value, so all of 'a \' b' is replaced by one mask, and
// a repeated password keyword is masked again.
TEST(ConnInfo, RedactsEveryPasswordValue) {
    EXPECT_EQ(RedactConnInfo("host=h password='a \\' b' port=1 password=c"),
              "host=h password=xxxxx port=1 password=xxxxx");
    EXPECT_EQ(RedactConnInfo("host=h"), "host=h");
}

}  // namespace
