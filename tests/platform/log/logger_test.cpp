#include "platform/log/logger.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::log::Logger;

class LoggerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        logger.setSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    Logger logger;
    std::vector<std::string> lines;
};

TEST_F(LoggerTest, LineHasLocalDateTimePrefixAndOneLineFeed) {
    logger.print("Starting server.");
    logger.print("ends with feed\n");
    logger.print("");
    ASSERT_EQ(lines.size(), 3u);
    const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    for (const auto& line : lines) {
        EXPECT_TRUE(std::regex_search(line, prefix)) << line;
    }
    EXPECT_EQ(lines[0].substr(20), "Starting server.\n");
    EXPECT_EQ(lines[1].substr(20), "ends with feed\n");
    EXPECT_EQ(lines[2].substr(20), "\n");
}

TEST_F(LoggerTest, FieldsAreJoinedBySingleSpacesIntoOneLine) {
    logger.printFields({"GET", "/a?x=1", "GetJournalEntryForDate", "1.5\xC2\xB5s"});
    logger.printFields({"", "b", ""});
    logger.printFields({"ends", "with feed\n"});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(20), "GET /a?x=1 GetJournalEntryForDate 1.5\xC2\xB5s\n");
    EXPECT_EQ(lines[1].substr(20), " b \n");
    EXPECT_EQ(lines[2].substr(20), "ends with feed\n");
}

TEST_F(LoggerTest, LongLinesAreNeverCut) {
    const std::string message(100000, 'x');
    logger.print(message);
    logger.printFields({"GET", message});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(20), message + "\n");
    EXPECT_EQ(lines[1].substr(20), "GET " + message + "\n");
}

TEST_F(LoggerTest, ConcurrentWritersProduceWholeLines) {
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 2000;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([this, t] {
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
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesEach));
    for (const auto& line : lines) {
        const int t = line[27] - '0';
        EXPECT_EQ(
            line.substr(20),
            "writer " + std::to_string(t) + std::string(300, static_cast<char>('a' + t)) + "\n");
    }
}

TEST(LoggerDeath, FatalWritesTheLineAndExitsWithStatusOne) {
    EXPECT_EXIT(platform::log::Fatal("listen tcp :8080: bind: address already in use"),
                ::testing::ExitedWithCode(1),
                R"([0-9]{2}:[0-9]{2}:[0-9]{2} listen tcp :8080: bind: address already in use)");
}

}  // namespace
