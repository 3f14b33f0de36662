/*
 * Provokes three start-ups that cannot succeed: database stopped, password refused, port occupied.
 * Each test launches with start(), waits for the exit with a time limit and then reads the
 * captured stderr to see how far the program came. What a test takes from the shared machine, the
 * database server or the port, is given back before the exit status is asserted.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/backend.hpp"

// Start-ups that fail: the program exits with status 1 and says why.
namespace e2e {
namespace {

using namespace std::chrono_literals;

TEST_F(VeskBackend, ExitsWithStatusOneWhenPostgresIsDown) {
    sandbox("stop");
    auto program = start();
    const auto status = program->waitExit(kStartTimeout);
    // Restarted before the first ASSERT, which on failure would leave the test at once and later
    // tests without a database.
    sandbox("start");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    const std::string err = program->err();
    EXPECT_NE(err.find("failed to connect to `host=localhost user=vesk database=vesk`: dial error"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("Connected to database."), std::string::npos);
    EXPECT_EQ(err.find("Starting server."), std::string::npos);
}

TEST_F(VeskBackend, ExitsOnAWrongPasswordWithoutShowingIt) {
    // Quote, space, backslash and `host=` all mean something in a connection string. The server's
    // own refusal below shows that the text was taken as a password and did not redirect the
    // connection.
    const std::string wrong = "not it' host=elsewhere \\ x";
    auto program = start(&wrong);
    const auto status = program->waitExit(kStartTimeout);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    const std::string err = program->err();
    EXPECT_NE(err.find("server error (FATAL: password authentication failed for user \"vesk\" "
                       "(SQLSTATE 28P01))"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("Starting server."), std::string::npos);
    // A fragment from before the quote is searched, so a password printed only in part is found
    // too.
    EXPECT_EQ(err.find("not it"), std::string::npos);
    EXPECT_EQ(program->out().find("not it"), std::string::npos);
}

TEST_F(VeskBackend, ExitsAfterMigratingWhenPort8080IsTaken) {
    Query("DROP TABLE IF EXISTS journals");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // Connections of earlier tests may linger in TIME_WAIT on 8080; a live listener still
    // keeps the program from binding, which is what this test needs.
    const int reuse = 1;
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kApiPort);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 16), 0);

    auto program = start();
    // The listener stays open until the wait is over, and is closed before the assertions so that
    // a failing one cannot keep the port from later tests.
    const auto status = program->waitExit(kStartTimeout);
    ::close(fd);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    const std::string err = program->err();
    const auto starting = err.find("Starting server.\n");
    ASSERT_NE(starting, std::string::npos) << err;
    // Searching from `starting` onward requires the bind error to come after that line.
    EXPECT_NE(err.find("listen tcp :8080: bind: address already in use\n", starting),
              std::string::npos)
        << err;
    // The table was dropped at the beginning, so its presence shows that the migration ran
    // although the start-up failed.
    EXPECT_EQ(Query("SELECT count(*) FROM information_schema.tables WHERE table_name = 'journals'"),
              "1");
}

}  // namespace
}  // namespace e2e
