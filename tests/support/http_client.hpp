#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A loopback HTTP client that speaks raw bytes, so tests can send what no library would.
namespace test_support {

// One answer as the client saw it.
struct Answer {
    std::string statusLine;  // "HTTP/1.1 200 OK", without its CRLF
    int status = 0;
    std::string head;  // the header lines, each ending in CRLF
    std::string body;
    // The value of the first header field `name` (any case), if any.
    std::optional<std::string> header(std::string_view name) const;
};

// Parses the answer at the front of `bytes` (Content-Length framing; none means no body).
// Nothing when more bytes are needed; `malformed` is set when they can never form one.
std::optional<Answer> ParseAnswer(std::string_view bytes, std::size_t& consumed, bool& malformed);

// Opens a TCP connection to `host` ("127.0.0.1" or "::1") on `port`, with Nagle off; -1 on
// failure. The caller owns the descriptor.
int ConnectLoopback(std::uint16_t port, std::string_view host = "127.0.0.1");

// A blocking client; every wait ends at a deadline, so no test hangs on a silent server.
class Client {
  public:
    static constexpr std::chrono::milliseconds kWait = std::chrono::seconds(10);

    explicit Client(std::uint16_t port, std::string_view host = "127.0.0.1");
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return fd_ >= 0; }
    // The client's own port, as the server sees it.
    std::uint16_t localPort() const;
    // False when the connection broke before every byte was handed to the kernel.
    bool send(std::string_view bytes);
    // Ends the sending side, as a client that has said all it will; answers can still be read.
    void endSending();
    // One answer; nothing on EOF, a malformed answer or when `timeout` passes first.
    std::optional<Answer> read(std::chrono::milliseconds timeout = kWait);
    // True when the server ends the connection (EOF or reset) within `timeout` and sent
    // nothing more before that.
    bool closedByServer(std::chrono::milliseconds timeout = kWait);

  private:
    // Reads what is there, waiting until `deadline`; false on EOF, error or timeout.
    bool fill(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string buffered_;
};

}  // namespace test_support
