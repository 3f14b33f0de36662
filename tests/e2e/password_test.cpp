#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/backend.hpp"

// A password that must reach PostgreSQL intact and be shown nowhere.
namespace e2e {
namespace {

using namespace std::chrono_literals;

// A password that would break a connection string written carelessly: it must still log in,
// and show in no output or answer.
TEST_F(VeskBackend, LogsInWithAHostilePasswordAndShowsItNowhere) {
    const std::string password = "pa ss' \"q\" \\ host=elsewhere.invalid port=1 \\'x";
    std::string out;
    std::string err;
    std::string answers;
    {
        ScopedVeskPassword scoped(password);
        auto program = startServing(password);
        answers = ExpectServes();
        program->kill();
        out = program->out();
        err = program->err();
    }
    EXPECT_NE(err.find("Connected to database.\n"), std::string::npos) << err;
    EXPECT_EQ(Query("SELECT 1"), "1") << "the sandbox's own password is back";
    for (const std::string& piece : {password,
                                     std::string("pa ss"),
                                     std::string("elsewhere"),
                                     std::string("\"q\""),
                                     std::string("\\'x")}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(out.find(piece), std::string::npos) << out;
        EXPECT_EQ(err.find(piece), std::string::npos) << err;
        EXPECT_EQ(answers.find(piece), std::string::npos) << answers;
    }
}

}  // namespace
}  // namespace e2e
