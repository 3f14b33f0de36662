#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <malloc.h>

#include "tests/reliability/process.hpp"
#include "tests/reliability/stack.hpp"
#include "tests/support/http_client.hpp"

// What large answers cost the server: while a slow client reads one, and after its connection
// has closed. Large allocations are mapped on their own here, so the resident size shows what
// is still allocated rather than what the allocator keeps for reuse; what is left after the
// connections close is counted from the allocator's own figures.
namespace reliability {
namespace {

using test_support::Answer;
using test_support::Client;
using namespace std::chrono_literals;

// Just under the head limit, so the target fits a request line.
constexpr std::size_t kLongBytes = (std::size_t{1} << 20) - 8192;

// A request whose answer is about as large as the request itself, or twice as large.
struct Shape {
    std::string name;
    std::string request;
    int status;
    std::size_t answerAtLeast;  // bytes of Location and body together
};

std::vector<Shape> Shapes(std::size_t longBytes = kLongBytes) {
    const std::string letters(longBytes, 'a');
    const std::string body = "{\"" + letters + "\":1}";
    return {
        {"an answer body", PostRequest(kEntry, body), 400, longBytes},
        {"a cleaning redirect",
         "DELETE /api/v1/journal/entry//" + letters + " HTTP/1.1\r\nHost: h\r\n\r\n",
         301,
         longBytes},
        {"a strict-slash redirect of a GET",
         "GET /api/v1/journal/entry/" + letters + "/ HTTP/1.1\r\nHost: h\r\n\r\n",
         301,
         2 * longBytes},
    };
}

std::size_t AnswerBytes(const Answer& a) {
    return a.header("Location").value_or("").size() + a.body.size();
}

// A reading once it has stopped moving (three polls in a row within 64 KiB): the connections a
// burst closed are let go on the server's loops, each in its own time.
template <typename Read>
std::size_t Settled(Read read) {
    std::size_t lastKiB = read();
    for (int settled = 0, polls = 0; settled < 3 && polls < 100; ++polls) {
        std::this_thread::sleep_for(100ms);
        const std::size_t nowKiB = read();
        settled = nowKiB < lastKiB + 64 && lastKiB < nowKiB + 64 ? settled + 1 : 0;
        lastKiB = nowKiB;
    }
    return lastKiB;
}

// The resident size, settled. Free pages the allocator keeps for reuse are given back before
// each reading, so that what remains is mostly what is allocated: the small steps a large
// string grows through stay in the arenas of the threads that grew it, by the allocator's
// choice rather than the server's.
std::size_t SettledKiB() {
    return Settled([] {
        if (kResidentSizeIsMeaningful) {
            malloc_trim(0);
        }
        return ResidentKiB();
    });
}

// What the allocator has handed out and not had back, settled: the bytes in use in every
// arena and those mapped apart. The resident size holds more than that, and more on some
// systems than on others: each of the server's loops has an arena of its own, and a trimmed
// arena still keeps pages at its top.
std::size_t SettledAllocatedKiB() {
    return Settled([] {
        const struct mallinfo2 m = mallinfo2();
        return (m.uordblks + m.hblkhd) / 1024;
    });
}

// A connection whose receive window stays at a few KiB, so the server keeps most of a large
// answer until it is read. Its small segments keep the server's send buffer small too, which
// on loopback would otherwise start at megabytes and take whole answers off the server's hands.
int ConnectWithSmallWindow(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int window = 4096;
    const int segment = 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<Answer> ReadAnswer(int fd) {
    std::string in;
    for (;;) {
        std::size_t consumed = 0;
        bool malformed = false;
        if (auto a = test_support::ParseAnswer(in, consumed, malformed)) {
            return a;
        }
        pollfd p{fd, POLLIN, 0};
        char buf[65536];
        if (malformed || ::poll(&p, 1, 10000) <= 0) {
            return std::nullopt;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            return std::nullopt;
        }
        in.append(buf, static_cast<std::size_t>(n));
    }
}

class HeldMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(MapLargeAllocationsApart());
        ASSERT_FALSE(stack_.listenError()) << stack_.listenError().message();
    }

    LogCapture log_;
    Stack stack_;
};

// Sends `request` on `count` connections at once, reads every answer, and closes them all.
void Burst(std::uint16_t port, const Shape& shape, std::size_t count) {
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(clients.back()->send(shape.request));
    }
    for (const auto& c : clients) {
        const auto a = c->read(30s);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, shape.status);
        EXPECT_GE(AnswerBytes(*a), shape.answerAtLeast);
    }
}

// Every workspace a burst of large answers leaves in the pools gives back what they grew: the
// read buffer, the head, the writer's header and body, and the serialised answer.
TEST_F(HeldMemory, GivesBackWhatLargeAnswersGrewOnceTheirConnectionsClose) {
    constexpr std::size_t kConnections = 24;
    // Less than one large answer's bytes: a workspace that kept what one answer grew fails.
    // Left in fact: 20 to 185 KiB, on Debian 12 and on Debian 13.
    constexpr std::size_t kMaxLeftKiB = kLongBytes / 1024;
    // The pools grow to a burst's size first, so only what the large answers add is measured.
    for (const Shape& small : Shapes(64)) {
        Burst(stack_.port(), small, kConnections);
    }
    for (const Shape& shape : Shapes()) {
        SCOPED_TRACE(shape.name);
        const std::size_t beforeKiB = SettledAllocatedKiB();
        const std::size_t residentBeforeKiB = SettledKiB();
        Burst(stack_.port(), shape, kConnections);
        const std::size_t afterKiB = SettledAllocatedKiB();
        const std::size_t residentAfterKiB = SettledKiB();
        std::printf(
            "[ left ] %s on %zu connections: allocated %zu KiB before, %zu KiB after; VmRSS %zu "
            "KiB before, %zu KiB after\n",
            shape.name.c_str(),
            kConnections,
            beforeKiB,
            afterKiB,
            residentBeforeKiB,
            residentAfterKiB);
        if (kResidentSizeIsMeaningful) {
            EXPECT_LT(afterKiB, beforeKiB + kMaxLeftKiB);
        }
    }
}

// A client that reads a large answer slowly holds the answer's bytes and little more, not the
// request it was made from and the handler's copy of it besides.
TEST_F(HeldMemory, HoldsAnAnswerReadSlowlyForLittleMoreThanItsBytes) {
    constexpr std::size_t kConnections = 8;
    constexpr double kMaxCostPerByteSent = 3.0;
    for (const Shape& shape : Shapes()) {
        SCOPED_TRACE(shape.name);
        const std::size_t beforeKiB = SettledKiB();
        std::vector<int> held;
        for (std::size_t i = 0; i < kConnections; ++i) {
            held.push_back(ConnectWithSmallWindow(stack_.port()));
            ASSERT_GE(held.back(), 0);
            ASSERT_TRUE(SendAll(held.back(), shape.request));
        }
        const std::size_t heldKiB = SettledKiB();
        const double cost = static_cast<double>(heldKiB - std::min(heldKiB, beforeKiB)) * 1024 /
                            static_cast<double>(kConnections * shape.request.size());
        std::printf(
            "[ held ] %s: %zu bytes sent on each of %zu connections, VmRSS %zu KiB -> %zu KiB, "
            "%.2f bytes per byte sent\n",
            shape.name.c_str(),
            shape.request.size(),
            kConnections,
            beforeKiB,
            heldKiB,
            cost);
        if (kResidentSizeIsMeaningful) {
            EXPECT_LT(cost, kMaxCostPerByteSent);
        }
        for (const int fd : held) {
            const auto a = ReadAnswer(fd);
            ::close(fd);
            ASSERT_TRUE(a);
            EXPECT_EQ(a->status, shape.status);
            EXPECT_GE(AnswerBytes(*a), shape.answerAtLeast);
        }
    }
}

}  // namespace
}  // namespace reliability
