/*
 * Drives a running server over loopback with two kinds of client: a bystander that keeps one
 * connection for the whole run, and a new victim per round whose request makes a handler throw.
 * Each round checks that the victim gets nothing but a close, then that the bystander is still
 * answered. The log is tallied only after the last round, since those counts depend on how many
 * requests were made.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/reliability/stack.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/printable.hpp"

namespace reliability {
namespace {

using test_support::Client;
using test_support::Printable;

constexpr int kPanics = 200;

// A failure thrown inside a handler, through the whole request path: the server logs it, ends
// that one connection without another byte, and every other connection goes on as before.
TEST(HandlerPanic, EndsOnlyItsConnectionAndLeavesNoAccessLine) {
    // Locals are destroyed in reverse order, so the stack, which is given a pointer to
    // panicRoutes, goes before the routes and the log capture.
    LogCapture log;
    PanicRoutes panicRoutes;
    Stack stack({}, &panicRoutes);
    ASSERT_FALSE(stack.listenError()) << stack.listenError().message();

    Client bystander(stack.port());
    ASSERT_TRUE(bystander.send(GetRequest(kEntry)));
    ASSERT_TRUE(bystander.read());

    for (int i = 0; i < kPanics; ++i) {
        SCOPED_TRACE(i);
        Client victim(stack.port());
        ASSERT_TRUE(victim.send(GetRequest("/test/panic/2020-02-29")));
        EXPECT_TRUE(victim.closedByServer()) << "an answer, or the connection stayed open";
        if (i == 0) {
            // The victim's own port is part of the expected text, which ties the logged line to
            // this very connection.
            const std::string expected =
                "http: panic serving 127.0.0.1:" + std::to_string(victim.localPort()) +
                ": handler failed on purpose\n";
            const auto line = log.waitForOther("http: panic serving", std::chrono::seconds(5));
            ASSERT_TRUE(line);
            const auto at = line->find(expected);
            ASSERT_NE(at, std::string::npos) << Printable(*line);
            EXPECT_EQ(at, 20u) << "date and time, then the message";
            EXPECT_GT(line->size(), at + expected.size()) << "no trace after the message";
        }
        ASSERT_TRUE(bystander.send(GetRequest(kEntry)));
        const auto a = bystander.read();
        ASSERT_TRUE(a) << "the other connection was disturbed";
        EXPECT_EQ(a->body, kGetAnswer);
    }

    std::size_t panicLines = 0;
    for (const std::string& line : log.otherLines()) {
        panicLines +=
            line.find("http: panic serving 127.0.0.1:") == test_support::kLogPrefixBytes ? 1U : 0U;
    }
    EXPECT_EQ(panicLines, static_cast<std::size_t>(kPanics));
    // The bystander made one request before the loop and one in each round, so 200 panics give 201
    // lines; a line for a victim would add another key. The late client below comes after this
    // count and is not in it.
    EXPECT_EQ(log.accessLines(),
              (std::map<std::string, std::size_t>{
                  {"GET " + std::string(kEntry) + " GetJournalEntryForDate", kPanics + 1}}));
    Client late(stack.port());
    ASSERT_TRUE(late.send(GetRequest(kEntry)));
    const auto a = late.read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, kGetAnswer);
}

}  // namespace
}  // namespace reliability
