#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/e2e/backend.hpp"

// PostgreSQL stopping under a running program, after start or during the migration.
namespace e2e {
namespace {

using namespace std::chrono_literals;

// Nothing on the request path touches the database, so losing it after start changes nothing.
TEST_F(VeskBackend, KeepsServingWhenPostgresStopsAfterStart) {
    auto program = startServing();
    ExpectServes();
    sandbox("stop");
    {
        SCOPED_TRACE("PostgreSQL stopped");
        ExpectServes();
    }
    sandbox("start");
    ExpectServes();
    EXPECT_FALSE(program->waitExit(0ms).has_value()) << program->err();
    EXPECT_EQ(program->out(), "") << "no statement ran, so none failed";
}

// The conversion of `thankful` from text to JSONB over many rows takes seconds, long enough
// to stop PostgreSQL while it runs: the statement fails, the failure is shown, the program
// serves anyway.
TEST_F(VeskBackend, ServesWhenPostgresStopsDuringTheMigration) {
    Query("DROP TABLE IF EXISTS journals");
    Query("CREATE TABLE journals (date date, thankful text)");
    Query(
        "INSERT INTO journals SELECT DATE '2000-01-01' + i, '[\"' || repeat('x', 200) || i || "
        "'\"]' FROM generate_series(1, 1000000) AS i");
    const std::string converting = "ALTER TABLE \"journals\" ALTER COLUMN \"thankful\" TYPE JSONB";
    auto program = start();
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    std::string running = "0";
    while (running == "0" && std::chrono::steady_clock::now() < deadline) {
        running = Query(
            "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND "
            "query LIKE 'ALTER TABLE \"journals\" ALTER COLUMN \"thankful\"%'");
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(running, "1") << "the conversion was not seen running\n" << program->out();
    sandbox("stop");
    waitServing(*program);
    sandbox("start");
    ExpectServes();
    const std::string out = program->out();
    EXPECT_NE(out.find(converting + " USING \"thankful\"::JSONB"), std::string::npos) << out;
    EXPECT_EQ(Query("SELECT data_type FROM information_schema.columns WHERE table_name = "
                    "'journals' AND column_name = 'thankful'"),
              "text")
        << "the failed conversion left the column as it was";
    EXPECT_EQ(Query("SELECT count(*) FROM information_schema.columns WHERE table_name = "
                    "'journals'"),
              "2")
        << "the columns after it were not visited";
    Query("DROP TABLE journals");
}

}  // namespace
}  // namespace e2e
