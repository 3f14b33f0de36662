/*
 * Each test starts the program through the VeskBackend fixture, sends raw HTTP bytes to it and
 * judges the answers, its stderr and the state of the database. RoundTrip carries one request to
 * one answer, while test_support::Client is used directly where the address or the closing of the
 * connection matters. Log text is awaited with a time limit, since it comes from another process
 * and may trail the answer.
 */
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/backend.hpp"
#include "tests/support/http_client.hpp"

// The program serving requests: the three operations over a fresh table, the log of a date it
// cannot parse, every local address, an oversized header.
namespace e2e {
namespace {

using namespace std::chrono_literals;

TEST_F(VeskBackend, ConnectsMigratesAndServesTheThreeOperations) {
    // With the table dropped first, the column count below can only come from the migration this
    // start-up ran.
    Query("DROP TABLE IF EXISTS journals");
    auto program = startServing();
    const auto connected = program->err().find("Connected to database.\n");
    ASSERT_NE(connected, std::string::npos);
    EXPECT_LT(connected, program->err().find("Starting server.\n"));
    EXPECT_EQ(
        Query("SELECT count(*) FROM information_schema.columns WHERE table_name = 'journals'"),
        "6");

    const struct {
        std::string request;
        int status;
        std::string body;
    } cases[] = {
        {"GET /api/v1/journal/entry/2020-02-29 HTTP/1.1\r\nHost: x\r\nOrigin: http://a\r\n\r\n",
         501,
         "\"GetJournalEntryForDate method not implemented\"\n"},
        {"DELETE /api/v1/journal/entry/2020-02-29 HTTP/1.1\r\nHost: x\r\nOrigin: http://a\r\n\r\n",
         501,
         "\"DeleteJournalEntryForDate method not implemented\"\n"},
        {Post("/api/v1/journal/entry/2020-02-29", R"({"date":"2020-02-29","thankful":["sun"]})"),
         501,
         "\"WriteJournalEntryForDate method not implemented\"\n"},
        {Post("/api/v1/journal/entry/2020-02-29", ""), 400, "\"EOF\"\n"},
        {Post("/api/v1/journal/entry/2020-02-29", "<x>"),
         400,
         "\"invalid character '\\u003c' looking for beginning of value\"\n"},
        {Post("/api/v1/journal/entry/2020-02-29", "{}"),
         422,
         "\"required field 'date' is zero value.\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const auto answer = RoundTrip(c.request);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
        EXPECT_EQ(answer.header("Content-Type"), "application/json; charset=UTF-8");
        EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
    }
    EXPECT_EQ(RoundTrip("GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n").status, 404);
    EXPECT_EQ(Query("SELECT count(*) FROM journals"), "0") << "writes keep nothing";

    EXPECT_TRUE(program->waitForStderr(
        " POST /api/v1/journal/entry/2020-02-29 WriteJournalEntryForDate ", 5s));
    // Checked after the wait above, because an absent line proves little while log output may
    // still be on its way.
    EXPECT_EQ(program->err().find("Could not parse date"), std::string::npos)
        << "a valid date is not logged";
}

TEST_F(VeskBackend, LogsADateItCannotParseWithControlCharactersEscaped) {
    auto program = startServing();
    // The raw string holds a JSON escape, so the decoded date has a real line break that could
    // start a second, forged log line; the log must show it as a backslash and an n.
    const auto answer =
        RoundTrip(Post("/api/v1/journal/entry/x", R"({"date":"2023-02-30\n2020/01/01 forged"})"));
    // A date that cannot be parsed is only logged: the answer is the same 501 as for a valid one.
    EXPECT_EQ(answer.status, 501);
    EXPECT_TRUE(program->waitForStderr(
        "[ERROR] Could not parse date `2023-02-30\\n2020/01/01 forged`\n", 5s))
        << program->err();
}

TEST_F(VeskBackend, AnswersOnEveryLocalAddressAndSurvivesAnOversizedHeader) {
    auto program = startServing();

    const std::string get = "GET /api/v1/journal/entry/2020-02-29 HTTP/1.1\r\nHost: x\r\n\r\n";
    EXPECT_EQ(RoundTrip(get).status, 501);
    if (test_support::Client v6(kApiPort, "::1"); v6.connected()) {
        v6.send(get);
        const auto answer = v6.read();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status, 501);
    }  // else no IPv6 loopback on this machine: nothing to check there

    // The header value alone is 2 MiB (2,097,152 bytes). The server has to refuse it with 431,
    // announce the close and then really close, which only a Client kept open after the answer can
    // observe.
    test_support::Client big(kApiPort);
    big.send("GET /api/v1/journal/entry/2020-02-29 HTTP/1.1\r\nHost: x\r\nX-Big: " +
             std::string(2 * 1024 * 1024, 'a') + "\r\n\r\n");
    const auto answer = big.read();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 431);
    EXPECT_EQ(answer->header("Connection"), "close");
    EXPECT_TRUE(big.closedByServer());
    EXPECT_EQ(RoundTrip(get).status, 501) << "the process goes on serving";
}

}  // namespace
}  // namespace e2e
