/*
 * Opens a TCP connection, sends the given bytes unchanged and cuts the reply stream into answers.
 * The constructor connects, and read() calls fill() to move received bytes into buffered_ until
 * one whole answer is there. Bytes past that answer stay in buffered_ for the next read(), so
 * pipelined answers come out one by one, in order.
 */
#include "raw_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace platform::http::testing {

int RawResponse::status() const {
    // "HTTP/1.1 200 OK"
    return statusLine.size() >= 12 ? std::stoi(statusLine.substr(9, 3)) : 0;
}

std::optional<std::string> RawResponse::header(std::string_view name) const {
    std::size_t at = 0;
    while (at < head.size()) {
        const std::size_t end = head.find("\r\n", at);
        const std::string_view line(head.data() + at, end - at);
        // The size check leaves at least one character after the colon, so the substr below, which
        // skips the colon and one space, stays in range.
        if (line.size() > name.size() + 1 && line.substr(0, name.size()) == name &&
            line[name.size()] == ':') {
            return std::string(line.substr(name.size() + 2));
        }
        at = end + 2;
    }
    return std::nullopt;
}

RawClient::RawClient(std::uint16_t port, const char* host) {
    const bool v6 = std::strchr(host, ':') != nullptr;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int rc = -1;
    if (v6) {
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_port = htons(port);
        ::inet_pton(AF_INET6, host, &addr.sin6_addr);
        rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } else {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        ::inet_pton(AF_INET, host, &addr.sin_addr);
        rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    if (rc != 0) {
        ::close(fd_);
        // Makes connected() false and keeps the destructor from closing the descriptor a second
        // time.
        fd_ = -1;
    }
}

RawClient::~RawClient() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::uint16_t RawClient::localPort() const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    if (addr.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    }
    return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

bool RawClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a broken
        // connection into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool RawClient::fill() {
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // Zero is EOF and -1 an error or the receive timeout; callers see no difference.
    if (n <= 0) {
        return false;
    }
    buffered_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::optional<RawResponse> RawClient::read() {
    std::size_t headEnd;
    while ((headEnd = buffered_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) {
            return std::nullopt;
        }
    }
    RawResponse r;
    const std::size_t lineEnd = buffered_.find("\r\n");
    r.statusLine = buffered_.substr(0, lineEnd);
    // Keeps the last field's CRLF, which header() needs to find the line's end. Without fields, as
    // in "HTTP/1.1 100 Continue", lineEnd and headEnd are both 21, so this takes 0 characters from
    // 23.
    r.head = buffered_.substr(lineEnd + 2, headEnd + 2 - (lineEnd + 2));
    buffered_.erase(0, headEnd + 4);
    const auto length = r.header("Content-Length");
    const std::size_t size = length ? std::stoul(*length) : 0;
    while (buffered_.size() < size) {
        if (!fill()) {
            return std::nullopt;
        }
    }
    r.body = buffered_.substr(0, size);
    buffered_.erase(0, size);
    return r;
}

bool RawClient::closedByServer() {
    char byte;
    // Unread buffered bytes give false without touching the socket. A timeout or reset returns -1,
    // so only an orderly close counts.
    return buffered_.empty() && ::recv(fd_, &byte, 1, 0) == 0;
}

}  // namespace platform::http::testing
