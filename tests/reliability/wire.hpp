#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the reliability tests need on the client side of a socket: answer parsing, a blocking
// loopback client with deadlines, and figures of the process itself.
namespace reliability {

// One answer as the client saw it.
struct Answer {
    int status = 0;
    std::string head;  // the header lines, each ending in CRLF
    std::string body;
    // The value of the first header field `name` (any case), if any.
    std::optional<std::string> header(std::string_view name) const;
};

// Parses the answer at the front of `bytes` (Content-Length framing; none means no body).
// Nothing when more bytes are needed; `malformed` is set when they can never form one.
std::optional<Answer> ParseAnswer(std::string_view bytes, std::size_t& consumed, bool& malformed);

// A blocking client on 127.0.0.1; every wait ends at a deadline, so no test hangs on a
// silent server.
class Client {
  public:
    explicit Client(std::uint16_t port);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    std::uint16_t localPort() const;
    // False when the connection broke before every byte was handed to the kernel.
    bool send(std::string_view bytes);
    // One answer; nothing on EOF, a malformed answer or when `timeout` passes first.
    std::optional<Answer> read(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True when the server ends the connection (EOF or reset) within `timeout` and sent
    // nothing more before that.
    bool closedByServer(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  private:
    // Reads what is there, waiting until `deadline`; false on EOF, error or timeout.
    bool fill(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string buffered_;
};

// A GET, or a POST with `body` and its Content-Length, of `target` with a Host field.
std::string GetRequest(std::string_view target);
std::string PostRequest(std::string_view target, std::string_view body);

// The first bytes of `bytes` for a test trace, control and non-ASCII bytes as \xNN.
std::string Printable(std::string_view bytes);

// Opens a TCP connection to 127.0.0.1:`port`; -1 on failure. The caller owns the descriptor.
int ConnectLoopback(std::uint16_t port);

// The process's resident set (VmRSS) in KiB; 0 when it cannot be read.
std::size_t ResidentKiB();

// The sanitizers keep freed memory in quarantine, shadow memory and access histories, so
// under them the resident size says nothing about what the server holds, and everything runs
// many times slower; the memory bounds are checked in the plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
inline constexpr bool kResidentSizeIsMeaningful = !kSanitized;

// Raises the soft limit on open descriptors to at least `wanted` for its life (the hard limit
// too when it is lower and the process may); restores the old limits on destruction.
class ScopedFileLimit {
  public:
    explicit ScopedFileLimit(std::size_t wanted);
    ~ScopedFileLimit();
    ScopedFileLimit(const ScopedFileLimit&) = delete;
    ScopedFileLimit& operator=(const ScopedFileLimit&) = delete;

    bool raised() const { return raised_; }

  private:
    std::uint64_t savedCur_ = 0;
    std::uint64_t savedMax_ = 0;
    bool saved_ = false;
    bool raised_ = false;
};

}  // namespace reliability
