/*
 * Supplies the handler and the running server that the HTTP tests share. A RunningServer listens
 * in its constructor and serves on its own thread, and its loops call TestHandler, which picks its
 * behaviour from the request path. The HttpServer fixture resets the shared call counter before
 * each test and sends single requests.
 */
#include "tests/platform/http/test_server.hpp"

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace platform::http::server_testing {

// Atomic because handlers on different loop threads may count at the same time.
std::atomic<int> handlerCalls{0};

Awaitable<void> TestHandler(ResponseWriter& w, Request& r) {
    // Taken before any branch, so calls that throw or end early count too, and no two calls share
    // a number.
    const int call = ++handlerCalls;
    if (r.path == "/panic") {
        throw std::runtime_error("boom");
    }
    if (r.path == "/echo") {
        std::string all;
        for (;;) {
            // No value means that reading failed, which becomes a 500; an empty piece marks the
            // end of the body.
            const auto piece = co_await r.body->readSome();
            if (!piece) {
                w.writeHeader(500);
                co_return;
            }
            if (piece->empty()) {
                break;
            }
            all.append(*piece);
        }
        w.write(all);
        co_return;
    }
    if (r.path == "/large") {
        w.write(std::string(std::stoul(std::string(r.rawQuery)), 'x'));
        co_return;
    }
    if (r.path == "/sleep") {
        // Holds up the loop itself, as a slow handler would.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (r.path == "/wait") {
        // Gives the loop back for 100 ms, as a handler waiting for the database does.
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                        std::chrono::milliseconds(100));
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
    if (r.path == "/call") {
        // The order in which the server's handlers ran, counted over all its loops.
        w.write(std::to_string(call));
        co_return;
    }
    if (r.path == "/thread") {
        // The handler runs on the thread of the loop that holds the connection.
        w.write(std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
        co_return;
    }
    if (r.path == "/close") {
        w.closeConnection();
    }
    // "/sleep", "/wait" and "/close" come down here too, so they also answer with the description.
    w.header().set("X-First", "1");
    w.header().set("Content-Type", "text/plain");
    std::string info;
    info.append(r.method).append("|").append(r.target).append("|").append(r.path);
    info.append("|").append(r.rawQuery).append("|").append(r.remoteAddress);
    info.append("|").append(std::to_string(r.fields.size()));
    // A missing X-Long shows as 0, the same as an empty one.
    info.append("|").append(std::to_string(r.header("X-Long").value_or("").size()));
    w.write(info);
}

ServerOptions WithThreads(ServerOptions o) {
    if (o.threads == 0) {
        o.threads = 2;
    }
    return o;
}

RunningServer::RunningServer(std::string_view address, ServerOptions options)
    : server(TestHandler, WithThreads(options)) {
    // Listening before the thread starts means that a client can connect as soon as the
    // constructor returns.
    listenError = server.listen(address);
    if (!listenError) {
        // The thread captures this and writes serveError, so the object must stay where it is, and
        // serveError may be read once the thread is joined.
        thread = std::jthread([this] { serveError = server.serve(); });
    }
}

void HttpServer::SetUp() {
    handlerCalls = 0;
    ASSERT_FALSE(srv_.listenError) << srv_.listenError.message();
}

std::optional<test_support::Answer> HttpServer::roundTrip(std::string_view request) {
    test_support::Client c(port());
    EXPECT_TRUE(c.send(request));
    return c.read();
}

}  // namespace platform::http::server_testing
