/*
 * Sends a long, weighted mix of valid, refused and malformed requests through many connections and
 * checks the server's side of the story against the client's. The mix is expanded into a shuffled
 * schedule, RunLoad plays it and counts the answers per schedule entry, and those counts become
 * the expected access lines and store writes. Resident memory is sampled before the load, at a
 * checkpoint during it and at the end, so that steady growth shows up.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/reliability/load.hpp"
#include "tests/reliability/process.hpp"
#include "tests/reliability/stack.hpp"

namespace reliability {
namespace {

// Under a sanitizer the soak looks for races and memory errors, for which a fifth of the run
// is plenty; the full million runs in the plain build.
constexpr std::size_t kRequests = kSanitized ? 200'000 : 1'000'000;
constexpr std::size_t kConnections = 256;
constexpr std::size_t kClientThreads = 8;
// Must stay below kRequests in both builds, 200,000 being the smaller, or the checkpoint would not
// come before the end of the run.
constexpr std::size_t kWarmUpRequests = 100'000;

std::string request(std::string_view method, std::string_view target, std::string_view body) {
    std::string r = std::string(method) + " " + std::string(target) +
                    " HTTP/1.1\r\nHost: soak\r\nOrigin: http://page.test\r\n";
    // A POST states its length even when the body is empty. "Content-Length: 0" is what the "EOF"
    // case in the mix sends.
    if (method == "POST") {
        r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return r + "\r\n" + std::string(body);
}

// Builds an exchange for a request that reaches an API handler: the JSON and cross-origin headers
// are required, the connection stays open, and an access line is expected. The target goes into
// that line as sent, query included, so "?x=1&y=%20" is counted apart from the plain path.
Exchange api(std::string_view method,
             std::string_view target,
             std::string_view body,
             int status,
             std::string answer,
             std::string_view route) {
    return {
        request(method, target, body),
        status,
        std::move(answer),
        {{"Content-Type", "application/json; charset=UTF-8"}, {"Access-Control-Allow-Origin", "*"}},
        false,
        std::string(method) + " " + std::string(target) + " " + std::string(route)};
}

// Chunk sizes are hexadecimal without a prefix: the 12 bytes of the first piece in the mix give
// "c", the 28 of the second "1c".
std::string chunk(std::string_view data) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + std::string(data) + "\r\n";
}

struct Weighted {
    Exchange exchange;
    // The number of copies this exchange gets in the schedule.
    int weight;
};

// Every kind of answer the program gives, in proportions a busy client might produce.
std::vector<Weighted> mix() {
    const std::string entry(kEntry);
    const std::string write = "WriteJournalEntryForDate";
    // The split falls inside the date string, so the body parses only if the chunks are joined
    // without a seam.
    const std::string chunked =
        "POST " + entry +
        " HTTP/1.1\r\nHost: soak\r\nOrigin: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
        chunk(R"({"date":"202)") + chunk(R"(0-02-29","journal":"chunks"})") + "0\r\n\r\n";
    const std::string notImplemented = " method not implemented\"\n";
    Exchange chunkedWrite = api("POST", entry, "", 501, "\"" + write + notImplemented, write);
    // api() would have written a Content-Length header, so the whole request is replaced while the
    // expected answer and access line are kept.
    chunkedWrite.request = chunked;
    // The weights add up to 612. Entries with an empty last field (404, 405, both redirects and
    // the two malformed heads, 102 in all) must leave no access line. Only the two malformed ones
    // close the connection, and their weight of 1 keeps reconnects to about 2 in 612 answers. An
    // exchange added here is picked up by the tallies at the end of the test through its status
    // and access line.
    return {
        {api("GET",
             entry,
             "",
             501,
             "\"GetJournalEntryForDate" + notImplemented,
             "GetJournalEntryForDate"),
         100},
        {api("GET",
             entry + "?x=1&y=%20",
             "",
             501,
             "\"GetJournalEntryForDate" + notImplemented,
             "GetJournalEntryForDate"),
         50},
        {api("DELETE",
             entry,
             "",
             501,
             "\"DeleteJournalEntryForDate" + notImplemented,
             "DeleteJournalEntryForDate"),
         100},
        {api("POST",
             entry,
             R"({"date":"2020-02-29","thankful":["sun","tea"],"looking_forward":[],)"
             R"("been_great":["a walk"],"do_better":null,"journal":"a quiet day"})",
             501,
             "\"" + write + notImplemented,
             write),
         100},
        {chunkedWrite, 50},
        {api("POST", entry, "", 400, "\"EOF\"\n", write), 20},
        {api("POST",
             entry,
             "<x>",
             400,
             "\"invalid character '\\u003c' looking for beginning of value\"\n",
             write),
         20},
        {api("POST",
             entry,
             R"({"date":"2020-02-29","mood":1})",
             400,
             "\"json: unknown field \\\"mood\\\"\"\n",
             write),
         20},
        {api("POST", entry, R"({"date":"2020-02-29")", 400, "\"unexpected EOF\"\n", write), 20},
        {api("POST", entry, "{}", 422, "\"required field 'date' is zero value.\"\n", write), 30},
        {{request("GET", "/api/v1/journal/nowhere", ""),
          404,
          "404 page not found\n",
          {{"Content-Type", "text/plain; charset=utf-8"}},
          false,
          ""},
         30},
        {{request("PUT", entry, ""), 405, "", {}, false, ""}, 30},
        {{request("GET", entry + "/", ""),
          301,
          "<a href=\"" + entry + "\">Moved Permanently</a>.\n\n",
          {{"Location", entry}},
          false,
          ""},
         20},
        {{request("DELETE", "/api//v1/journal/entry/2020-02-29", ""),
          301,
          "",
          {{"Location", entry}},
          false,
          ""},
         20},
        {{"GARBAGE\r\n\r\n", 400, "400 Bad Request", {}, true, ""}, 1},
        {{"GET /api/v1/journal/entry/2020\x01-02-29 HTTP/1.1\r\nHost: soak\r\n\r\n",
          400,
          "400 Bad Request",
          {},
          true,
          ""},
         1},
    };
}

std::vector<Exchange> schedule() {
    std::vector<Exchange> all;
    for (const Weighted& w : mix()) {
        all.insert(all.end(), static_cast<std::size_t>(w.weight), w.exchange);
    }
    // The fixed seed gives the same order on each run with the same standard library, so a failure
    // can be replayed.
    std::shuffle(all.begin(), all.end(), std::mt19937(20200229));
    return all;
}

TEST(Soak, ServesAMillionMixedRequestsWithoutLeakingOrMixingLines) {
    LogCapture log;
    Stack stack;
    ASSERT_FALSE(stack.listenError()) << stack.listenError().message();

    // Atomic because the checkpoint runs on a client thread while this one waits in RunLoad.
    std::atomic<std::size_t> warmKiB{0};
    LoadPlan plan;
    plan.port = stack.port();
    plan.connections = kConnections;
    plan.threads = kClientThreads;
    plan.requests = kRequests;
    plan.schedule = schedule();
    plan.checkpointAt = kWarmUpRequests;
    plan.checkpoint = [&warmKiB] { warmKiB = ResidentKiB(); };
    // Sampled after the schedule is built, so its memory is already in the starting figure.
    const std::size_t startKiB = ResidentKiB();
    const LoadReport report = RunLoad(plan);
    const std::size_t endKiB = ResidentKiB();

    const double seconds = std::chrono::duration<double>(report.elapsed).count();
    std::printf("[ soak ] %zu answers on %zu connections (%zu reconnects) in %.1f s, %.0f/s\n",
                report.answered,
                kConnections,
                report.reconnects,
                seconds,
                static_cast<double>(report.answered) / seconds);
    std::printf("[ soak ] VmRSS %zu KiB at start, %zu KiB after %zu answers, %zu KiB at the end\n",
                startKiB,
                warmKiB.load(),
                kWarmUpRequests,
                endKiB);

    EXPECT_EQ(report.answered, kRequests);
    EXPECT_EQ(report.wrong, 0u);
    for (const std::string& f : report.firstFailures) {
        ADD_FAILURE() << f;
    }
    // Zero means that the checkpoint did not run or that VmRSS could not be read; the comparison
    // below would then have no baseline.
    ASSERT_GT(warmKiB.load(), 0u);
    if (kResidentSizeIsMeaningful) {
        // Whole-number form of end <= 1.1 * warm: 100,000 KiB at the checkpoint allows 110,000 at
        // the end. Comparing with the checkpoint, not the start, leaves out what the first 100,000
        // answers make the process allocate.
        EXPECT_LE(endKiB * 10, warmKiB.load() * 11) << "resident memory grew by more than 10%";
    }

    std::map<std::string, std::size_t> expectedLines;
    std::size_t writesExpected = 0;
    for (std::size_t i = 0; i < plan.schedule.size(); ++i) {
        const Exchange& x = plan.schedule[i];
        if (!x.accessLine.empty()) {
            // Adds up, because copies of an exchange, and different exchanges on the same route,
            // share one line: accepted, chunked and refused POSTs all fall under the same key.
            expectedLines[x.accessLine] += report.perExchange[i];
        }
        // Only these POSTs, 150 of the 612 entries, are expected to get as far as the store. Those
        // answered 400 or 422 are refused because of their body and must not add a write.
        if (x.status == 501 && x.accessLine.starts_with("POST")) {
            writesExpected += report.perExchange[i];
        }
    }
    EXPECT_EQ(log.malformedAccessLines(), 0u);
    const auto others = log.otherLines();
    // The message, and with it front(), is evaluated only when the check fails, that is, when
    // there is at least one line.
    EXPECT_TRUE(others.empty()) << others.size() << " other lines, first: " << others.front();
    // Compares whole maps, so a missing line, a surplus one or two lines run together all fail.
    EXPECT_EQ(log.accessLines(), expectedLines);
    EXPECT_EQ(stack.store().writes, writesExpected);
    EXPECT_EQ(stack.store().reads, 0u);
}

}  // namespace
}  // namespace reliability
