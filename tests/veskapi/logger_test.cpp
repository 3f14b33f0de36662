/*
 * Wraps handlers with Logger and reads the lines it writes through a LogCapture. They show that a
 * line comes after the handler has finished, carries the raw request target uncut, and is left out
 * when the handler throws.
 */
#include "veskapi/logger.hpp"

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/exchange.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/run_sync.hpp"

namespace veskapi {
namespace {

namespace http = platform::http;

class LoggerTest : public ::testing::Test {
  protected:
    // gtest builds a new fixture for each test, so every test starts with no lines kept.
    test_support::LogCapture log;
};

http::Awaitable<void> teapot(http::ResponseWriter& w, http::Request&) {
    w.writeHeader(418);
    co_return;
}

TEST_F(LoggerTest, OneLinePerRequestAfterTheHandler) {
    // Starts at a value the check rejects, so the 0 expected below also proves that the handler
    // ran.
    std::size_t linesDuringHandler = 99;
    const http::HandlerFunc handler = Logger(
        [&](http::ResponseWriter& w, http::Request& r) {
            linesDuringHandler = log.lines().size();
            return teapot(w, r);
        },
        "GetJournalEntryForDate");
    test_support::Exchange x("GET", "/api/v1/journal/entry/a%20b?x=1", nullptr);
    test_support::RunSync(handler(x.w, x.r));

    EXPECT_EQ(linesDuringHandler, 0u);
    EXPECT_EQ(x.w.status(), 418);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The target keeps its %20 and query undecoded. The time may have a fraction and any of four
    // units, so the match does not depend on the machine's speed.
    const std::regex form(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )"
                          R"(GET /api/v1/journal/entry/a%20b\?x=1 GetJournalEntryForDate )"
                          R"(\d+(\.\d+)?(ns|µs|ms|s)\n)");
    EXPECT_TRUE(std::regex_match(lines[0], form)) << lines[0];
}

TEST_F(LoggerTest, LongRequestUriIsWrittenWhole) {
    const http::HandlerFunc handler = Logger(teapot, "WriteJournalEntryForDate");
    const std::string target = "/api/v1/journal/entry/" + std::string(2000, 'd');
    test_support::Exchange x("POST", target, nullptr);
    test_support::RunSync(handler(x.w, x.r));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" POST " + target + " WriteJournalEntryForDate "), std::string::npos);
}

TEST_F(LoggerTest, NoLineWhenTheHandlerThrows) {
    const http::HandlerFunc handler = Logger(
        [](http::ResponseWriter&, http::Request&) -> http::Awaitable<void> {
            throw std::runtime_error("boom");
            // Never reached, but it makes the lambda a coroutine: the exception then surfaces when
            // the task is awaited, not when the handler is called.
            co_return;
        },
        "GetJournalEntryForDate");
    test_support::Exchange x("GET", "/x", nullptr);
    EXPECT_THROW(test_support::RunSync(handler(x.w, x.r)), std::runtime_error);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace veskapi
