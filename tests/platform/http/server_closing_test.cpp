#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/http/server/listener.hpp"
#include "platform/http/server/loop.hpp"
#include "tests/platform/http/test_server.hpp"

// The last answer of a connection reaches the client whole, ending in the server's FIN, even
// when the client sends more after asking for the close.
namespace platform::http {
namespace {

using namespace std::chrono_literals;
using server_testing::HttpServer;
using test_support::Client;

// What a client read until its connection ended.
struct Received {
    std::size_t bytes = 0;
    bool fin = false;  // the end was the server's FIN, not a reset or the deadline
    int error = 0;
};

// Sends `request`, then `late` 50 ms later without having read anything, then reads to the
// end. The client's receive buffer is small, so that a large answer is still being written
// when the late bytes come.
Received AskThenSendLate(std::uint16_t port, const std::string& request, const std::string& late) {
    Received got;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        got.error = errno;
        ::close(fd);
        return got;
    }
    std::this_thread::sleep_for(50ms);
    ::send(fd, late.data(), late.size(), MSG_NOSIGNAL);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            got.bytes += static_cast<std::size_t>(n);
            continue;
        }
        got.fin = n == 0;
        got.error = n < 0 ? errno : 0;
        break;
    }
    ::close(fd);
    return got;
}

// Bytes a client sends after asking for the close (a stray CRLF, or a second HTTP/1.0 request)
// must not make the server's kernel reset the connection and drop the answer: neither while a
// large answer is still being written, nor when an answer the kernel took at once is still on
// its way as they come.
TEST_F(HttpServer, DeliversTheLastAnswerWholeWhateverTheClientSendsAfterIt) {
    struct Case {
        const char* name;
        std::string request;
        std::string late;
    };
    for (const std::size_t size :
         {std::size_t{5'000'000}, std::size_t{1'500'000}, std::size_t{200}}) {
        const std::string target = "/large?" + std::to_string(size);
        for (const Case& tc :
             {Case{"close and a CRLF",
                   "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                   "\r\n"},
              Case{"HTTP/1.0 and a second request",
                   "GET " + target + " HTTP/1.0\r\n\r\n",
                   "GET /second HTTP/1.0\r\n\r\n"}}) {
            SCOPED_TRACE(std::string(tc.name) + ", " + std::to_string(size) + "-byte body");
            const Received got = AskThenSendLate(port(), tc.request, tc.late);
            EXPECT_GT(got.bytes, size) << "a head and the whole body";
            EXPECT_TRUE(got.fin) << "ended by "
                                 << (got.error ? std::strerror(got.error) : "the deadline");
            // The head is under 200 bytes: what came is the answer, not a second one.
            EXPECT_LT(got.bytes, size + 200);
        }
    }
}

// Connections answered in the same turn are read again together after it; an exception out
// of one of those reads (an allocation failing) must not leave the others unread until some
// other connection of the loop happens to answer.
TEST(HttpLoop, ReadsEveryAnsweredConnectionAfterAnExceptionInTheirReads) {
    test_support::LogCapture log;
    const HandlerFunc handler = server_testing::TestHandler;
    // Long enough that no limit closes a connection the test waits for.
    const ConnectionLimits limits{60s, 60s, 60s};
    ServingStop stop{[] {}};
    AcceptBackoff backoff{stop};
    ConnectionShares shares(1);
    Loop loop(handler, limits, backoff, stop, shares, 0);
    boost::asio::io_context opener;
    auto listener = OpenListener(opener, "127.0.0.1:0");
    ASSERT_TRUE(listener) << listener.error().message();
    boost::system::error_code ec;
    listener->non_blocking(true, ec);
    const std::uint16_t port = listener->local_endpoint(ec).port();
    ASSERT_FALSE(loop.listenOn(listener->native_handle()));
    // Once armed, the first read after an answer is the sleeping client's, alone in its turn;
    // the second is the first of the others, all answered in the turn after it.
    std::atomic<bool> armed{false};
    std::atomic<int> reads{0};
    loop.workers().setReadFault([&armed, &reads] {
        if (armed && ++reads == 2) {
            throw std::bad_alloc();
        }
    });
    std::jthread running([&loop] { loop.run(); });
    struct StopOnExit {
        Loop& loop;
        ~StopOnExit() { loop.stop(); }
    } stopOnExit{loop};

    // Every client is taken and parked first. Then the first request holds the loop for
    // 200 ms while the others' come; they are answered in one turn and read again together
    // after it.
    constexpr std::size_t kClients = 5;
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(clients.back()->send("GET /warm HTTP/1.1\r\nHost: x\r\n\r\n"));
        ASSERT_TRUE(clients.back()->read());
    }
    std::this_thread::sleep_for(50ms);
    armed = true;
    ASSERT_TRUE(clients[0]->send("GET /sleep HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::this_thread::sleep_for(50ms);
    for (std::size_t i = 1; i < kClients; ++i) {
        ASSERT_TRUE(clients[i]->send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    for (auto& c : clients) {
        ASSERT_TRUE(c->read());
    }
    ASSERT_TRUE(log.waitFor("http: event loop: std::bad_alloc"));
    ASSERT_GE(reads, 2);
    // The connection whose read failed is gone; every other one is served, with nothing else
    // happening on the loop: the sleeping client, whose next answer would post the reads
    // again, asks last.
    std::size_t served = 0;
    for (std::size_t i = 1; i <= kClients; ++i) {
        Client& c = *clients[i % kClients];
        if (!c.send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n")) {
            continue;
        }
        const auto answer = c.read(2s);
        if (answer) {
            EXPECT_TRUE(answer->body.starts_with("GET|/again|")) << answer->body;
            ++served;
        }
    }
    EXPECT_EQ(served, kClients - 1);
}

}  // namespace
}  // namespace platform::http
