#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace platform::http
