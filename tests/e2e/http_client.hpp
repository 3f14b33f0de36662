#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace e2e {

struct HttpAnswer {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool closed = false;  // the server closed the connection after the answer
};

// A blocking loopback client that sends raw bytes and reads back one answer, for tests.
class HttpClient {
  public:
    // Connects to `host` ("127.0.0.1" or "::1") on `port`; throws when it cannot.
    HttpClient(const std::string& host, unsigned short port);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void send(const std::string& bytes);
    // Reads one answer (with Content-Length framing); nothing when the connection closes first
    // or nothing arrives within `timeout`.
    std::optional<HttpAnswer> read(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  private:
    bool fill(std::chrono::steady_clock::time_point deadline);
    int fd_ = -1;
    std::string buffer_;
    bool eof_ = false;
};

// True when something accepts TCP connections on 127.0.0.1:`port`.
bool PortAnswers(unsigned short port);

}  // namespace e2e
