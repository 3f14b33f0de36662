#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "platform/http/server.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/log_capture.hpp"

// The server of the HTTP tests: one handler that shows what it was given, on 127.0.0.1 with an
// ephemeral port.
namespace platform::http::server_testing {

// Calls of TestHandler since the last HttpServer test started.
extern std::atomic<int> handlerCalls;

// "/echo" answers with the whole body, "/large?N" with N bytes, "/panic" throws, "/close"
// asks to close, "/sleep" blocks its thread for 200 ms, "/wait" gives its loop back for 100 ms
// first, "/thread" names the thread it runs on (one per loop), "/call" answers with its number
// among the handler's calls; anything else describes the request as
// "method|target|path|query|remote|fields|X-Long size".
Awaitable<void> TestHandler(ResponseWriter& w, Request& r);

// Two threads unless `o` says otherwise.
ServerOptions WithThreads(ServerOptions o);

// A server on its own thread, stopped and joined on destruction.
struct RunningServer {
    explicit RunningServer(std::string_view address = "127.0.0.1:0", ServerOptions options = {});
    ~RunningServer() { server.stop(); }
    Server server;
    error::Error listenError;
    error::Error serveError;
    std::jthread thread;
};

// A running server and the log it writes, for one test.
class HttpServer : public ::testing::Test {
  protected:
    void SetUp() override;
    std::uint16_t port() const { return srv_.server.port(); }
    // Sends one request on a new connection and reads one answer.
    std::optional<test_support::Answer> roundTrip(std::string_view request);

    test_support::LogCapture log_;
    RunningServer srv_;
};

}  // namespace platform::http::server_testing
