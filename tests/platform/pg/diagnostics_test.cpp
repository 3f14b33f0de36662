/*
 * Checks the text written about database statements: arguments placed into the SQL, then the exact
 * layout of the open-failure, statement-failure and slow-statement messages, colour codes
 * included. The time is passed to the formatters as a string, which lets the tests compare whole
 * messages.
 */
#include "platform/pg/diagnostics.hpp"

#include <regex>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using platform::pg::Param;
using platform::pg::SqlWithArgs;

TEST(Diagnostics, WritesArgumentsIntoTheStatement) {
    const Param params[] = {std::string("journals"), std::nullopt, std::string("it's")};
    // Placeholders count from 1 and there are three arguments, so $0, $4 and $10 stay as written;
    // $10 is not taken for $1 followed by a zero. A null becomes a bare NULL, and quotes inside
    // text are doubled as SQL requires.
    const struct {
        const char* sql;
        const char* out;
    } cases[] = {
        {"SELECT 1 WHERE a = $1", "SELECT 1 WHERE a = 'journals'"},
        {"$2 $3 $1", "NULL 'it''s' 'journals'"},
        {"$4 and $0 and $ and $10", "$4 and $0 and $ and $10"},
        {"cost $", "cost $"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(SqlWithArgs(c.sql, params), c.out);
    }
}

TEST(Diagnostics, FormsOfTheThreeDiagnostics) {
    const auto here = std::source_location::current();
    // Built from the same location object that the formatters receive, so moving this test does
    // not break the expected text.
    const std::string where = std::string(here.file_name()) + ":" + std::to_string(here.line());
    // 1234567 ns is 1.234567 ms and prints rounded as 1.235ms. A missing row count prints as a
    // dash.
    const platform::pg::StatementReport counted{1234567ns, 3, "UPDATE t SET a = 'x'"};
    const platform::pg::StatementReport uncounted{250'000'000ns, std::nullopt, "CREATE TABLE t"};

    EXPECT_EQ(
        platform::pg::FormatOpenFailure("2024/01/02 03:04:05", here, "boom"),
        "\r\n2024/01/02 03:04:05 \033[35m" + where + "\n\033[0m\033[31m[error] \033[0mboom\n");
    EXPECT_EQ(
        platform::pg::FormatStatementFailure("2024/01/02 03:04:05", here, "ERROR: x", counted),
        "\r\n2024/01/02 03:04:05 \033[31;1m" + where +
            " \033[35;1mERROR: x\n\033[0m\033[33m[1.235ms] \033[34;1m[rows:3]\033[0m UPDATE "
            "t SET a = 'x'\n");
    EXPECT_EQ(platform::pg::FormatSlowStatement("2024/01/02 03:04:05", here, uncounted),
              "\r\n2024/01/02 03:04:05 \033[32m" + where +
                  " \033[33mSLOW SQL >= 200ms\n\033[0m\033[31;1m[250.000ms] "
                  "\033[33m[rows:-]\033[35m CREATE TABLE t\033[0m\n");
}

TEST(Diagnostics, LocalNowIsDateAndTime) {
    EXPECT_TRUE(std::regex_match(platform::pg::LocalNow(),
                                 std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})")));
}

}  // namespace
