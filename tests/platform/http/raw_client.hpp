#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::http::testing {

// One answer as the client saw it.
struct RawResponse {
    std::string statusLine;
    std::string head;  // the header lines, each ending in CRLF
    std::string body;
    int status() const;
    // The value of the first header field `name` (exact case), if any.
    std::optional<std::string> header(std::string_view name) const;
};

// A blocking loopback client that speaks raw bytes, so tests can send what no library would.
// Every read and write gives up after a few seconds, so no test hangs on a silent server.
class RawClient {
  public:
    explicit RawClient(std::uint16_t port, const char* host = "127.0.0.1");
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    // The client's own port, as the server sees it.
    std::uint16_t localPort() const;
    // False when the server refused the bytes or the connection broke.
    bool send(std::string_view bytes);
    // Reads one answer: the head, then a body of its Content-Length. Nothing on EOF or timeout.
    std::optional<RawResponse> read();
    // True when the server closed the connection with nothing more to read.
    bool closedByServer();

  private:
    bool fill();

    int fd_ = -1;
    std::string buffered_;
};

}  // namespace platform::http::testing
