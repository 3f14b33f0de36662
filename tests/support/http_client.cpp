/*
 * A small blocking HTTP/1 client for tests. Received bytes gather in `buffered_`; read() tries to
 * parse an answer from the front and fetches more only when the bytes do not yet suffice, so
 * several answers sent together are returned one by one. Each wait polls for the time left until a
 * fixed deadline and then uses a non-blocking socket call, so a silent peer cannot hold a test
 * past it.
 */
#include "tests/support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace test_support {
namespace {

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only, independent of the locale, which is enough for header names.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

int remainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Clamped to zero because poll() takes a negative timeout as "wait forever"; a passed deadline
    // thus still checks once without waiting.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

std::optional<std::string> Answer::header(std::string_view name) const {
    std::string_view rest = head;
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        const auto colon = line.find(':');
        // Lines without a colon are skipped, and the first match wins when a name is repeated.
        // Leading blanks are cut from the value, trailing ones stay.
        if (colon != std::string_view::npos && equalFold(line.substr(0, colon), name)) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') {
                value.remove_prefix(1);
            }
            return std::string(value);
        }
    }
    return std::nullopt;
}

// Returns nothing both for incomplete and for malformed bytes; `malformed` tells them apart.
// `consumed` is written only on success.
std::optional<Answer> ParseAnswer(std::string_view bytes, std::size_t& consumed, bool& malformed) {
    malformed = false;
    const auto headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) {
        return std::nullopt;
    }
    const auto lineEnd = bytes.find("\r\n");
    const std::string_view statusLine = bytes.substr(0, lineEnd);
    Answer a;
    // In "HTTP/1.1 200" the status takes offsets 9 to 11, so twelve characters are the least that
    // can be read.
    if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12 ||
        std::from_chars(statusLine.data() + 9, statusLine.data() + 12, a.status).ec !=
            std::errc{}) {
        malformed = true;
        return std::nullopt;
    }
    a.statusLine = std::string(statusLine);
    // Keeps the CRLF of the last field but not the blank line. For "HTTP/1.1 200 OK", CRLF, "A: b"
    // and two CRLFs, `lineEnd` is 15 and `headEnd` 21, so six bytes from offset 17 are taken.
    // Without fields the length is zero.
    a.head = std::string(bytes.substr(lineEnd + 2, headEnd + 2 - (lineEnd + 2)));
    std::size_t length = 0;
    if (const auto value = a.header("Content-Length")) {
        if (std::from_chars(value->data(), value->data() + value->size(), length).ec !=
            std::errc{}) {
            malformed = true;
            return std::nullopt;
        }
    }
    const std::size_t bodyAt = headEnd + 4;
    // With `headEnd` 21 the body starts at 25, so a Content-Length of 5 needs 30 bytes. Anything
    // after them belongs to the next answer and is not consumed.
    if (bytes.size() < bodyAt + length) {
        return std::nullopt;
    }
    a.body = std::string(bytes.substr(bodyAt, length));
    consumed = bodyAt + length;
    return a;
}

int ConnectLoopback(std::uint16_t port, std::string_view host) {
    // A colon occurs in IPv6 addresses but not in IPv4 ones, so it picks the family. inet_pton
    // accepts numeric addresses only; a host name such as "localhost" ends in -1.
    const bool v6 = host.find(':') != std::string_view::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const std::string text(host);
    int rc = -1;
    if (v6) {
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_port = htons(port);
        rc = ::inet_pton(AF_INET6, text.c_str(), &addr.sin6_addr) == 1
                 ? ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)
                 : -1;
    } else {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        rc = ::inet_pton(AF_INET, text.c_str(), &addr.sin_addr) == 1
                 ? ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)
                 : -1;
    }
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    // Turns off Nagle's algorithm, so small pieces that a test sends separately are not held back
    // to be merged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

Client::Client(std::uint16_t port, std::string_view host) : fd_(ConnectLoopback(port, host)) {}

Client::~Client() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::uint16_t Client::localPort() const {
    // Large enough for either family; the family that getsockname fills in decides how the port is
    // read. Zero means that there is no connected socket to ask.
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return 0;
    }
    if (addr.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
}

// Closes only the sending direction: the server sees end of file, while its answer can still be
// read.
void Client::endSending() {
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_WR);
    }
}

bool Client::send(std::string_view bytes) {
    // One deadline covers the whole text, however many partial sends it takes.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!bytes.empty()) {
        pollfd p{fd_, POLLOUT, 0};
        if (fd_ < 0 || ::poll(&p, 1, remainingMs(deadline)) <= 0) {
            return false;
        }
        // MSG_NOSIGNAL turns a broken connection into an error return instead of a SIGPIPE that
        // would end the test process. MSG_DONTWAIT keeps a full socket buffer from blocking past
        // the deadline.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool Client::fill(std::chrono::steady_clock::time_point deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || ::poll(&p, 1, remainingMs(deadline)) <= 0) {
        return false;
    }
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        // True here means "try again", not that bytes arrived; the caller's loop comes back with
        // the same deadline.
        return true;
    }
    if (n <= 0) {
        return false;
    }
    buffered_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::optional<Answer> Client::read(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::size_t consumed = 0;
        bool malformed = false;
        // Parsing comes before waiting, so an answer already buffered is returned even with a zero
        // timeout. After a timeout, partial bytes stay buffered for a later call.
        if (auto a = ParseAnswer(buffered_, consumed, malformed)) {
            buffered_.erase(0, consumed);
            return a;
        }
        if (malformed || !fill(deadline)) {
            return std::nullopt;
        }
    }
}

bool Client::closedByServer(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Bytes left over from an earlier read make the result false at once, so read the expected
    // answers first.
    while (buffered_.empty()) {
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || ::poll(&p, 1, remainingMs(deadline)) <= 0) {
            return false;
        }
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        // A reset counts as closed too, since a server that closes with unread input may send one
        // instead of a normal end.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            return true;
        }
        if (n > 0) {
            // Kept so that a later read() can still parse what arrived; the loop then ends and the
            // result is false.
            buffered_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    return false;
}

}  // namespace test_support
