#include "platform/http/server/loop.hpp"

#include <chrono>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include "platform/http/server/listener.hpp"
#include "tests/platform/http/test_server.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/log_capture.hpp"

namespace platform::http {
namespace {

using namespace std::chrono_literals;

// An allocation that fails while a connection is being made leaves accepting by an exception.
// The loop goes on serving, and so must its accepting: the next client is served, not left in
// the listen queue.
TEST(HttpLoop, AcceptsAgainAfterAnExceptionLeftAccepting) {
    test_support::LogCapture log;
    const HandlerFunc handler = server_testing::TestHandler;
    const ConnectionLimits limits{5s, 5s, 5s};
    ServingStop stop{[] {}};
    AcceptBackoff backoff{stop};
    ConnectionShares shares(1);
    Loop loop(handler, limits, backoff, stop, shares, 0);
    // Opened on an io_context of its own: the loop registers the socket with its poller itself.
    boost::asio::io_context opener;
    auto listener = OpenListener(opener, "127.0.0.1:0");
    ASSERT_TRUE(listener) << listener.error().message();
    boost::system::error_code ec;
    listener->non_blocking(true, ec);
    const std::uint16_t port = listener->local_endpoint(ec).port();
    ASSERT_FALSE(loop.listenOn(listener->native_handle()));
    int faults = 2;
    loop.setAcceptFault([&faults] {
        if (faults > 0) {
            --faults;
            throw std::bad_alloc();
        }
    });
    std::jthread running([&loop] { loop.run(); });
    // Stops the loop before `running` joins it, however the test ends.
    struct StopOnExit {
        Loop& loop;
        ~StopOnExit() { loop.stop(); }
    } stopOnExit{loop};

    for (int dropped = 0; dropped < 2; ++dropped) {
        test_support::Client c(port);
        ASSERT_TRUE(c.send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_FALSE(c.read()) << "a connection whose making failed was served";
        ASSERT_TRUE(log.waitFor("http: event loop: std::bad_alloc"));
        log.clear();
    }
    test_support::Client next(port);
    ASSERT_TRUE(next.send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n"));
    const auto answer = next.read();
    ASSERT_TRUE(answer) << "no connection was accepted after the exception";
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(answer->body.starts_with("GET|/next|")) << answer->body;
}

}  // namespace
}  // namespace platform::http
