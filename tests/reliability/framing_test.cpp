#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/reliability/process.hpp"
#include "tests/reliability/stack.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/printable.hpp"

namespace reliability {
namespace {

using test_support::Client;
using test_support::Printable;

using namespace std::chrono_literals;

constexpr std::size_t kHugeBodyBytes = std::size_t{64} << 20;
constexpr std::size_t kPieceBytes = std::size_t{64} << 10;
// The body reader holds at most its 16 MiB limit; anything near the body's own size would
// mean it is being kept whole.
constexpr std::size_t kMaxGrowthKiB = std::size_t{64} << 10;

class Framing : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(MapLargeAllocationsApart());
        ASSERT_FALSE(stack_.listenError()) << stack_.listenError().message();
    }

    LogCapture log_;
    Stack stack_;
};

// A 64 MiB body is refused once the reader's limit is passed; the rest is never read or kept.
TEST_F(Framing, RefusesA64MiBBodyWithoutHoldingIt) {
    struct Case {
        std::string name;
        std::string start;  // the body's first bytes
        char filler;        // the rest of its 64 MiB
    };
    const Case cases[] = {
        {"one long string", R"({"date":"2020-02-29","journal":")", 'a'},
        {"white space before the value", "", ' '},
        {"a long list", R"({"thankful":[)", '['},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t beforeKiB = ResidentKiB();
        Client client(stack_.port());
        ASSERT_TRUE(client.connected());
        std::jthread sender([&] {
            if (!client.send("POST " + std::string(kEntry) +
                             " HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                             std::to_string(kHugeBodyBytes) + "\r\n\r\n" + c.start)) {
                return;
            }
            const std::string piece(kPieceBytes, c.filler);
            for (std::size_t sent = c.start.size(); sent < kHugeBodyBytes; sent += piece.size()) {
                if (!client.send(std::string_view(piece).substr(
                        0, std::min(piece.size(), kHugeBodyBytes - sent)))) {
                    return;  // the server has answered and closed
                }
            }
        });
        const auto a = client.read(30s);
        sender.join();
        const std::size_t afterKiB = ResidentKiB();
        std::printf("[ body ] %s: VmRSS %zu KiB before, %zu KiB after\n",
                    c.name.c_str(),
                    beforeKiB,
                    afterKiB);
        ASSERT_TRUE(a);
        const std::string expected = c.filler == '['
                                         ? "\"invalid character '[' exceeded max depth\"\n"
                                         : "\"http: request body too large\"\n";
        EXPECT_EQ(a->status, 400);
        EXPECT_EQ(a->body, expected);
        if (c.filler != '[') {
            EXPECT_EQ(a->header("Connection"), "close");
            EXPECT_TRUE(client.closedByServer());
        }
        if (kResidentSizeIsMeaningful) {
            EXPECT_LT(afterKiB, beforeKiB + kMaxGrowthKiB);
        }
    }
    EXPECT_EQ(log_.accessLines(), (std::map<std::string, std::size_t>{{kWriteLine, 3}}));
}

// A head waiting for its body is held with every field of it. What that costs must follow its
// bytes, not the number of fields they make, or a client could make the server hold many times
// what it sent. Each shape is held on several connections at once, all of them to the end, so
// no shape is measured in memory another one freed.
TEST_F(Framing, HoldsAWaitingHeadForWhatItsBytesCostWhateverItsFields) {
    constexpr std::size_t kHeadBytes = (std::size_t{1} << 20) - 4096;
    constexpr std::size_t kConnections = 8;
    // The server keeps its copy of the head; the read buffer the head arrived in goes once
    // it is parsed, as the body may be slow to come. Measured: 1.0 to 1.1 bytes each.
    constexpr double kMaxCostPerHeadByte = 2.0;
    // A head of small fields may cost this much more than the same bytes in one field.
    constexpr double kMaxCostOfSmallFields = 1.5;
    struct Shape {
        std::string name;
        std::size_t lineBytes;  // of each field line; 0: one field takes the whole head
    };
    const Shape shapes[] = {{"one field", 0}, {"40-byte fields", 40}, {"4-byte fields", 4}};
    std::vector<std::unique_ptr<Client>> held;
    std::vector<double> costs;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::string head =
            "POST " + std::string(kEntry) + " HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n";
        if (shape.lineBytes == 0) {
            head += "X-Big: " + std::string(kHeadBytes - head.size() - 11, 'v') + "\r\n";
        } else {
            const std::string line = "a:" + std::string(shape.lineBytes - 4, 'v') + "\r\n";
            while (head.size() + line.size() + 2 <= kHeadBytes) {
                head += line;
            }
        }
        head += "\r\n";
        const std::size_t beforeKiB = ResidentKiB();
        for (std::size_t i = 0; i < kConnections; ++i) {
            held.push_back(std::make_unique<Client>(stack_.port()));
            ASSERT_TRUE(held.back()->send(head));
        }
        // The server has nothing to say until the bodies come, so its growth is watched until
        // it settles.
        std::size_t lastKiB = ResidentKiB();
        for (int settled = 0, polls = 0; settled < 3 && polls < 100; ++polls) {
            std::this_thread::sleep_for(100ms);
            const std::size_t nowKiB = ResidentKiB();
            settled = nowKiB < lastKiB + 64 ? settled + 1 : 0;
            lastKiB = nowKiB;
        }
        const double cost = static_cast<double>(lastKiB - beforeKiB) * 1024 /
                            static_cast<double>(kConnections * head.size());
        costs.push_back(cost);
        std::printf(
            "[ head ] %s: %zu bytes held on %zu connections, VmRSS %zu KiB -> %zu KiB, "
            "%.2f bytes per head byte\n",
            shape.name.c_str(),
            head.size(),
            kConnections,
            beforeKiB,
            lastKiB,
            cost);
        if (kResidentSizeIsMeaningful) {
            EXPECT_LT(cost, kMaxCostPerHeadByte);
        }
    }
    if (kResidentSizeIsMeaningful) {
        EXPECT_LT(costs.back(), costs.front() * kMaxCostOfSmallFields);
    }
    // Every head was held whole: each request is answered once its body comes.
    for (const auto& client : held) {
        ASSERT_TRUE(client->send("not json!!"));
        const auto a = client->read(30s);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 400);
    }
    EXPECT_EQ(log_.accessLines(), (std::map<std::string, std::size_t>{{kWriteLine, held.size()}}));
}

TEST_F(Framing, AnswersPipelinedRequestsInOrder) {
    const std::string entry(kEntry);
    const std::vector<std::pair<std::string, std::string>> requests = {
        {GetRequest(entry), "\"GetJournalEntryForDate method not implemented\"\n"},
        {PostRequest(entry, R"({"date":"2020-02-29"} and more)"), kWriteAnswer},
        {PostRequest(entry, "{}"), "\"required field 'date' is zero value.\"\n"},
        {GetRequest("/nowhere"), "404 page not found\n"},
        {"DELETE " + entry + " HTTP/1.1\r\nHost: h\r\n\r\n",
         "\"DeleteJournalEntryForDate method not implemented\"\n"},
        {PostRequest(entry, "<"),
         "\"invalid character '\\u003c' looking for beginning of value\"\n"},
        {"GET " + entry + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
         "\"GetJournalEntryForDate method not implemented\"\n"},
    };
    std::string all;
    for (const auto& [request, answer] : requests) {
        all += request;
    }
    Client client(stack_.port());
    ASSERT_TRUE(client.send(all));
    for (const auto& [request, answer] : requests) {
        SCOPED_TRACE(Printable(request));
        const auto a = client.read();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->body, answer);
    }
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(log_.accessLineCount(), requests.size() - 1);
}

// The server may get a request in any pieces; the answer must not depend on where they end.
TEST_F(Framing, AnswersTheSameWhereverTheRequestIsSplit) {
    const std::string chunked = "POST " + std::string(kEntry) +
                                " HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "7\r\n{\"date\"\r\n0e\r\n:\"2020-02-29\"}\r\n0\r\n\r\n";
    const std::string requests[] = {
        PostRequest(kEntry, R"({"date":"2020-02-29","journal":"split"})"),
        chunked,
    };
    std::size_t sent = 0;
    for (const std::string& request : requests) {
        SCOPED_TRACE(Printable(request));
        for (std::size_t at = 1; at < request.size(); ++at) {
            SCOPED_TRACE(at);
            Client client(stack_.port());
            ASSERT_TRUE(client.send(request.substr(0, at)));
            std::this_thread::sleep_for(1ms);  // so that the server reads the first piece alone
            ASSERT_TRUE(client.send(request.substr(at)));
            const auto a = client.read();
            ASSERT_TRUE(a);
            EXPECT_EQ(a->body, kWriteAnswer);
            ++sent;
        }
        Client bytewise(stack_.port());
        for (const char c : request) {
            ASSERT_TRUE(bytewise.send(std::string_view(&c, 1)));
            std::this_thread::sleep_for(200us);
        }
        const auto a = bytewise.read();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->body, kWriteAnswer);
        ASSERT_TRUE(bytewise.send(request)) << "the connection stays usable";
        const auto again = bytewise.read();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->body, kWriteAnswer);
        sent += 2;
    }
    EXPECT_EQ(log_.accessLines(), (std::map<std::string, std::size_t>{{kWriteLine, sent}}));
    EXPECT_EQ(stack_.store().writes, sent);
}

}  // namespace
}  // namespace reliability
