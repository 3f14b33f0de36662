/*
 * Sends malformed, oversized and deeply nested requests to a running server and checks the answer,
 * the connection's fate and the log. The cases come from one table, and each is sent on a
 * connection of its own while a single server and log capture serve the whole test. The log is
 * compared after the last case, followed by an ordinary request to show that the server still
 * works. A second test covers the log line written for a date that can't be parsed.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/reliability/stack.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/printable.hpp"

namespace reliability {
namespace {

using test_support::Answer;
using test_support::Client;
using test_support::Printable;

using namespace std::string_literals;

const std::string kWrite = "WriteJournalEntryForDate";

std::string post(std::string_view target, std::string_view body) {
    return PostRequest(target, body);
}

std::string get(std::string_view target) {
    return GetRequest(target);
}

class HostileInput : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running against a server that isn't listening.
    void SetUp() override { ASSERT_FALSE(stack_.listenError()) << stack_.listenError().message(); }

    // The answer to `request` on a new connection, which is then checked for having been
    // closed by the server when `closes`.
    std::optional<Answer> exchange(const std::string& request, bool closes) {
        // A new connection for each request keeps bytes left over from one case out of the next.
        Client c(stack_.port());
        c.send(request);  // a refused request may be cut short by the server: not a failure
        auto a = c.read();
        // Without an answer the checks are skipped and the empty optional goes back to the caller,
        // which asserts on it. With `closes` false nothing is checked about the connection.
        if (a && closes) {
            EXPECT_EQ(a->header("Connection"), "close");
            EXPECT_TRUE(c.closedByServer()) << "the connection stayed open";
        }
        return a;
    }

    void expectStillServing() {
        const auto a = exchange(get(kEntry), false);
        ASSERT_TRUE(a) << "the server stopped answering";
        EXPECT_EQ(a->body, kGetAnswer);
    }

    // Declared before the stack, so it is built first and destroyed last, and exists for as long
    // as the server does.
    LogCapture log_;
    Stack stack_;
};

struct Case {
    std::string name;
    std::string request;
    int status;
    std::string body;
    // True demands both a `Connection: close` header and the actual end of the connection.
    bool closes;
    // Doubles as the key under which the expected lines are counted, so it must match the logged
    // text byte for byte.
    std::string accessLine;  // "<method> <URI> <route>", empty when the request is not routed
};

std::vector<Case> hostileCases() {
    const std::string entry(kEntry);
    const std::string depth = "\"invalid character '[' exceeded max depth\"\n";
    const std::string refused = "400 Bad Request";
    const std::string routed = "POST " + entry + " " + kWrite;
    // Requests with a NUL inside need the `s` suffix, since a plain literal would end at the NUL
    // when turned into a string. The nesting limit lies between two rows: 10,000 brackets are
    // accepted and fail only at the end of the input, while 10,001 are refused for depth. Raw bad
    // bytes in a key come back as the replacement character EF BF BD. Escapes in a target stay
    // escaped in the access line, so `%0A` can't start a new one.
    return {
        {"2 MiB header",
         "GET " + entry + " HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(2 << 20, 'a') +
             "\r\n\r\n",
         431,
         "431 Request Header Fields Too Large",
         true,
         ""},
        {"10,000 nested brackets, then the end",
         post(kEntry, std::string(10000, '[')),
         400,
         "\"unexpected EOF\"\n",
         false,
         routed},
        {"10,001 nested brackets",
         post(kEntry, std::string(10001, '[')),
         400,
         depth,
         false,
         routed},
        {"100,000 nested brackets",
         post(kEntry, std::string(100000, '[')),
         400,
         depth,
         false,
         routed},
        {"100,000 nested objects",
         post(kEntry,
              [] {
                  // Each round opens an object as the value of the previous one and nothing closes
                  // them, giving 100,000 levels in 500,000 bytes.
                  std::string s;
                  for (int i = 0; i < 100000; ++i) {
                      s += "{\"a\":";
                  }
                  return s;
              }()),
         400,
         "\"invalid character '{' exceeded max depth\"\n",
         false,
         routed},
        {"invalid UTF-8 in a string",
         post(kEntry, "{\"date\":\"2020-02-29\",\"journal\":\"\xff\xfe\xc3\"}"),
         501,
         kWriteAnswer,
         false,
         routed},
        {"invalid UTF-8 in a list element",
         post(kEntry, "{\"date\":\"2020-02-29\",\"thankful\":[\"\xc0\xaf\",\"\xed\xa0\x80\"]}"),
         501,
         kWriteAnswer,
         false,
         routed},
        {"invalid UTF-8 in a key",
         post(kEntry, "{\"date\":\"2020-02-29\",\"\xffmood\":1}"),
         400,
         "\"json: unknown field \\\"\xef\xbf\xbdmood\\\"\"\n",
         false,
         routed},
        {"invalid UTF-8 in the target, raw",
         get(entry.substr(0, 22) + "\xff\xfe"),
         501,
         kGetAnswer,
         false,
         "GET " + entry.substr(0, 22) + "\xff\xfe GetJournalEntryForDate"},
        {"invalid UTF-8 in the target, escaped",
         get(entry.substr(0, 22) + "%ff%C0%af"),
         501,
         kGetAnswer,
         false,
         "GET " + entry.substr(0, 22) + "%ff%C0%af GetJournalEntryForDate"},
        {"escaped line feed in the target",
         get(entry + "%0A2020-01-01%2000:00:00%20forged"),
         501,
         kGetAnswer,
         false,
         "GET " + entry + "%0A2020-01-01%2000:00:00%20forged GetJournalEntryForDate"},
        {"NUL in the target", get(entry + "\0x"s), 400, refused, true, ""},
        {"line feed in the target", get(entry + "\n2020/01/01 forged"), 400, refused, true, ""},
        {"escape character in the target", get(entry + "\x1b[2J"), 400, refused, true, ""},
        {"DEL in the target", get(entry + "\x7f"), 400, refused, true, ""},
        {"tab in the target", get(entry + "\tx"), 400, refused, true, ""},
        {"NUL in a header value",
         "GET " + entry + " HTTP/1.1\r\nHost: h\r\nX: a\0b\r\n\r\n"s,
         400,
         refused,
         true,
         ""},
        {"NUL in a header name",
         "GET " + entry + " HTTP/1.1\r\nHost: h\r\nX\0Y: a\r\n\r\n"s,
         400,
         refused,
         true,
         ""},
        {"NUL in the method",
         "GE\0T " + entry + " HTTP/1.1\r\nHost: h\r\n\r\n"s,
         400,
         refused,
         true,
         ""},
        {"control character in the method",
         "POST\x01 " + entry + " HTTP/1.1\r\nHost: h\r\n\r\n",
         400,
         refused,
         true,
         ""},
        {"escape character in the method",
         "G\x1b[31mET " + entry + " HTTP/1.1\r\nHost: h\r\n\r\n",
         400,
         refused,
         true,
         ""},
        {"line feed in the method",
         "GET\nX " + entry + " HTTP/1.1\r\nHost: h\r\n\r\n",
         400,
         refused,
         true,
         ""},
        {"non-ASCII method",
         "G\xc3\x89T " + entry + " HTTP/1.1\r\nHost: h\r\n\r\n",
         400,
         refused,
         true,
         ""},
    };
}

TEST_F(HostileInput, EachGetsItsAnswerAndRefusedOnesNoAccessLine) {
    // Identical lines are counted rather than listed: the seven routed POST cases share one key,
    // which must therefore reach 7. A refused request adds nothing, so any access line logged for
    // it makes the maps differ.
    std::map<std::string, std::size_t> expectedLines;
    for (const Case& c : hostileCases()) {
        SCOPED_TRACE(c.name + ": " + Printable(c.request));
        const auto a = exchange(c.request, c.closes);
        ASSERT_TRUE(a) << "no answer";
        EXPECT_EQ(a->status, c.status);
        EXPECT_EQ(a->body, c.body) << Printable(a->body);
        if (!c.accessLine.empty()) {
            ++expectedLines[c.accessLine];
        }
    }
    EXPECT_EQ(log_.accessLines(), expectedLines);
    EXPECT_EQ(log_.malformedAccessLines(), 0u);
    // The message is evaluated only when the check fails, and then there is at least one line for
    // `front()` to return.
    EXPECT_TRUE(log_.otherLines().empty()) << Printable(log_.otherLines().front());
    // Comes after the log comparison because this request is routed as well and isn't counted in
    // the expected lines.
    expectStillServing();
}

// The mapper logs a date it cannot parse; whatever the date holds, that stays one line.
TEST_F(HostileInput, AnUnparsableDateIsLoggedOnOneLine) {
    // The doubled backslashes reach the server as JSON escapes and become control characters only
    // when the body is decoded; the `\xff` byte is sent raw.
    const auto a = exchange(
        post(kEntry, "{\"date\":\"\xff\\u001b[2J\\r\\n2020/01/01 00:00:00 forged\\u2028x\"}"),
        false);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, kWriteAnswer);
    const auto lines = log_.otherLines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    SCOPED_TRACE(Printable(line));
    EXPECT_NE(line.find("[ERROR] Could not parse date `"), std::string::npos);
    // The first line feed must also be the last byte, which rules out a second line inside the
    // entry.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // The final line feed is left out of the scan. The cast matters where `char` is signed: a byte
    // such as 0xFF would compare as -1 and fail.
    for (const char c : line.substr(0, line.size() - 1)) {
        EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "a control character in the line";
    }
}

}  // namespace
}  // namespace reliability
