#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/error/error.hpp"
#include "platform/http/handler.hpp"

namespace platform::http {

// A request header must be complete this long after its first byte.
inline constexpr std::chrono::seconds kReadHeaderTimeout{60};
// A keep-alive connection waiting for its next request is closed after this long.
inline constexpr std::chrono::seconds kIdleTimeout{120};
// A body read or an answer write that makes no progress for this long ends the connection.
inline constexpr std::chrono::seconds kIoTimeout{60};

struct ServerOptions {
    std::size_t threads = 0;  // 0 = one per core
    std::chrono::milliseconds readHeaderTimeout = kReadHeaderTimeout;
    std::chrono::milliseconds idleTimeout = kIdleTimeout;
    std::chrono::milliseconds ioTimeout = kIoTimeout;
};

// An HTTP/1.0 and HTTP/1.1 server on a fixed pool of threads, each thread with its own event
// loop, whose coroutines serve the connections that have a request in hand (an idle
// connection holds none); every request, whatever its method and path, goes to the one
// handler ("OPTIONS *" excepted, which the server answers itself).
class Server {
  public:
    explicit Server(HandlerFunc handler, ServerOptions options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens on `address`: ":8080" (every local address), "127.0.0.1:0",
    // "[::1]:0", "localhost:0". Fails with "listen tcp <address>: <call>: <reason>", for
    // instance "listen tcp :8080: bind: address already in use".
    [[nodiscard]] error::Error listen(std::string_view address);
    // The bound port once listen() has succeeded, else 0.
    std::uint16_t port() const;
    // Serves on the calling thread and the worker threads until accepting fails for good
    // (that failure is returned) or stop() is called (an empty error). Call once, after a
    // successful listen(). Never throws.
    error::Error serve();
    // Makes serve() return; callable from any thread, also before serve() starts.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http
