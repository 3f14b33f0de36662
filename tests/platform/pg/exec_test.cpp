/*
 * Runs statements against a real PostgreSQL server and checks both what the caller gets back and
 * what is printed to standard output. The fixture opens a pool and leases one connection, and each
 * test captures the output around a single call. Quick successes print nothing, while failures and
 * slow statements print a report that names the calling line.
 */
#include "platform/pg/exec.hpp"

#include <gtest/gtest.h>

#include "platform/pg/conninfo.hpp"
#include "platform/pg/pool.hpp"
#include "tests/support/pg_sandbox.hpp"

namespace {

using platform::pg::Exec;
using platform::pg::Param;

class ExecTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto s = sandbox::Require();
        ASSERT_TRUE(s);
        auto opened = platform::pg::Open(
            platform::pg::BuildConnInfo({"localhost", "vesk", s->password, "vesk", s->port}));
        ASSERT_TRUE(opened) << opened.error().message();
        pool = std::move(*opened);
        auto l = pool->acquire();
        ASSERT_TRUE(l);
        lease.emplace(std::move(*l));
    }
    std::unique_ptr<platform::pg::Pool> pool;
    // Declared after the pool so that it is destroyed first: members go in reverse order, and the
    // lease ends while its pool still exists.
    std::optional<platform::pg::Pool::Lease> lease;
};

TEST_F(ExecTest, OrdinaryStatementsPrintNothing) {
    const Param params[] = {std::string("a'b"), std::nullopt};
    ::testing::internal::CaptureStdout();
    auto rows = Exec(**lease, "SELECT $1::text, $2::text", params);
    // The capture is closed before any ASSERT can leave the test, so output is not left
    // redirected.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->rows(), 1);
    EXPECT_EQ(rows->get(0, 0), "a'b");
    EXPECT_EQ(rows->get(0, 1), std::nullopt);
    // A SELECT reports the number of rows it returned as its affected count.
    EXPECT_EQ(rows->affected(), 1);
}

TEST_F(ExecTest, AFailedStatementIsReturnedAndShownWithItsArguments) {
    const Param params[] = {std::string("x")};
    ::testing::internal::CaptureStdout();
    // The report must name the line of the Exec call, so that call has to stay on the line
    // directly after this one; anything put between them makes the expected number wrong.
    const int line = __LINE__ + 1;
    auto rows = Exec(**lease, "SELECT * FROM no_such_table WHERE a = $1", params);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(rows);
    EXPECT_TRUE(rows.error().is(platform::pg::kStatementError));
    const std::string text = "ERROR: relation \"no_such_table\" does not exist (SQLSTATE 42P01)";
    EXPECT_EQ(rows.error().message(), text);
    EXPECT_TRUE(out.starts_with("\r\n")) << out;
    EXPECT_NE(
        out.find(std::string(__FILE__) + ":" + std::to_string(line) + " \033[35;1m" + text + "\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("[rows:-]\033[0m SELECT * FROM no_such_table WHERE a = 'x'\n"),
              std::string::npos)
        << out;
}

TEST_F(ExecTest, ASlowStatementIsShown) {
    ::testing::internal::CaptureStdout();
    // Sleeping 0.3 s takes at least 300 ms, which is over the 200 ms limit named in the message.
    auto rows = Exec(**lease, "SELECT pg_sleep(0.3)");
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_NE(out.find(std::string(__FILE__) + ":"), std::string::npos) << out;
    EXPECT_NE(out.find("SLOW SQL >= 200ms\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[rows:1]\033[35m SELECT pg_sleep(0.3)"), std::string::npos) << out;
}

}  // namespace
