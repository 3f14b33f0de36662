/*
 * Checks the logger's line format and that lines from concurrent threads are never mixed. Format
 * tests read lines back through a capture tied to the fixture's logger; the file and pipe tests
 * point the process's standard error at a real descriptor instead. In the concurrent tests a line
 * carries its writer's number and a body derived from it, so a line can be verified alone,
 * whatever order the threads ran in. The last test covers the fatal exit.
 */
#include "platform/log/logger.hpp"

#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/log_capture.hpp"

namespace {

using platform::log::Logger;
using test_support::kLogPrefixBytes;
using test_support::LogMessage;

class LoggerTest : public ::testing::Test {
  protected:
    Logger logger;
    // Takes `logger`, so it must stay declared after it: members are built in declaration order
    // and destroyed in reverse.
    test_support::LogCapture log{logger};
};

TEST_F(LoggerTest, LineHasLocalDateTimePrefixAndOneLineFeed) {
    logger.print("Starting server.");
    logger.print("ends with feed\n");
    // An empty message still makes a line: the prefix and a line feed. The feed is added just when
    // the text lacks one, as the previous call shows.
    logger.print("");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    for (const auto& line : lines) {
        EXPECT_TRUE(std::regex_search(line, prefix)) << line;
    }
    EXPECT_EQ(LogMessage(lines[0]), "Starting server.\n");
    EXPECT_EQ(LogMessage(lines[1]), "ends with feed\n");
    EXPECT_EQ(LogMessage(lines[2]), "\n");
}

TEST_F(LoggerTest, FieldsAreJoinedBySingleSpacesIntoOneLine) {
    logger.printFields({"GET", "/a?x=1", "GetJournalEntryForDate", "1.5\xC2\xB5s"});
    // Empty fields keep their separators, so these three join to " b " with a space on both sides.
    logger.printFields({"", "b", ""});
    logger.printFields({"ends", "with feed\n"});
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(LogMessage(lines[0]), "GET /a?x=1 GetJournalEntryForDate 1.5\xC2\xB5s\n");
    EXPECT_EQ(LogMessage(lines[1]), " b \n");
    EXPECT_EQ(LogMessage(lines[2]), "ends with feed\n");
}

TEST_F(LoggerTest, LongLinesAreNeverCut) {
    const std::string message(100000, 'x');
    logger.print(message);
    logger.printFields({"GET", message});
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(LogMessage(lines[0]), message + "\n");
    EXPECT_EQ(LogMessage(lines[1]), "GET " + message + "\n");
}

TEST_F(LoggerTest, ConcurrentWritersProduceWholeLines) {
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 2000;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([this, t] {
            // Number and fill letter both come from t, so a line spliced from two writers matches
            // neither. The number must stay a single digit, because the check below reads one
            // character.
            const std::string message =
                "writer " + std::to_string(t) + std::string(300, static_cast<char>('a' + t));
            for (int i = 0; i < kLinesEach; ++i) {
                logger.print(message);
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesEach));
    for (const auto& line : lines) {
        const int t = line[kLogPrefixBytes + std::string_view("writer ").size()] - '0';
        EXPECT_EQ(
            LogMessage(line),
            "writer " + std::to_string(t) + std::string(300, static_cast<char>('a' + t)) + "\n");
    }
}

// Real outputs with long lines among short ones: short lines go out side by side, so only
// the kernel keeps them apart, and every line must still arrive whole.
constexpr int kWriterThreads = 8;
constexpr int kLinesEach = 500;

std::string writerBody(int t) {
    // Sizes are 70000, 4000, then 220 to 270 bytes for writers 2 to 7. On Linux a pipe write is
    // atomic up to 4096 bytes: writer 1's line takes 20 + 9 + 4000 + 1 = 4030 and fits, while
    // writer 0's is far beyond it.
    const int size = t == 0 ? 70000 : t == 1 ? 4000 : 200 + 10 * t;
    return std::string(static_cast<std::size_t>(size), static_cast<char>('a' + t));
}

// Runs the writers with standard error sent to `fd`.
void writeConcurrentlyTo(int fd) {
    // Keeps the real standard error reachable, so that it can be put back after the writers are
    // done.
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_EQ(::dup2(fd, STDERR_FILENO), STDERR_FILENO);
    {
        Logger logger;
        std::vector<std::thread> writers;
        for (int t = 0; t < kWriterThreads; ++t) {
            writers.emplace_back([&logger, t] {
                const std::string body = writerBody(t);
                for (int i = 0; i < kLinesEach; ++i) {
                    logger.printFields({"writer", std::to_string(t), body});
                }
            });
        }
        // Joining must come before standard error is restored, or late lines would miss `fd`.
        for (auto& w : writers) {
            w.join();
        }
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
}

void expectWholeLines(std::istream& in) {
    std::string line;
    // Counting catches lost lines as well as stray line feeds, which would split one line into
    // two.
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        // The prefix takes 20 bytes and "writer N " 9, so a longer line holds some body and the
        // digit can be indexed.
        ASSERT_GT(line.size(), 29u);
        const int t = line[kLogPrefixBytes + std::string_view("writer ").size()] - '0';
        ASSERT_TRUE(t >= 0 && t < kWriterThreads) << line.substr(0, 40);
        ASSERT_EQ(LogMessage(line), "writer " + std::to_string(t) + " " + writerBody(t));
    }
    EXPECT_EQ(count, kWriterThreads * kLinesEach);
}

TEST(LoggerOnAFile, ConcurrentWritersProduceWholeLines) {
    char path[] = "/tmp/vesk-logger-test.XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    writeConcurrentlyTo(fd);
    // Opening the path anew starts reading at offset 0; the offset of `fd` has moved to the end of
    // what was written.
    std::ifstream in(path);
    expectWholeLines(in);
    ::close(fd);
    ::unlink(path);
}

TEST(LoggerOnAPipe, ConcurrentWritersProduceWholeLines) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string received;
    // Must run during the writing: writer 0 alone sends 500 x 70000 bytes, about 35 MB, far more
    // than a pipe holds, so the writers would block forever without a reader.
    std::thread reader([&received, fd = fds[0]] {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            received.append(buf, static_cast<std::size_t>(n));
        }
    });
    writeConcurrentlyTo(fds[1]);
    ::close(fds[1]);
    // The reader stops at end of file, which comes once no write end is open, so the close has to
    // precede this join. After it `received` can be read without a lock.
    reader.join();
    ::close(fds[0]);
    std::istringstream in(received);
    expectWholeLines(in);
}

TEST(LoggerDeath, FatalWritesTheLineAndExitsWithStatusOne) {
    // The call runs in a child process, whose exit status and standard error are checked. The
    // pattern is searched for, so the date ahead of the time need not be spelled out.
    EXPECT_EXIT(platform::log::Fatal("listen tcp :8080: bind: address already in use"),
                ::testing::ExitedWithCode(1),
                R"([0-9]{2}:[0-9]{2}:[0-9]{2} listen tcp :8080: bind: address already in use)");
}

}  // namespace
