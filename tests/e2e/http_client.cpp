/*
 * A small blocking HTTP/1.1 client over one TCP socket. The constructor connects, send writes raw
 * bytes, and read takes one answer out of a buffer that fill tops up from the socket. Bytes beyond
 * an answer stay in the buffer for the next read, and the end of the stream is remembered in eof_,
 * after which fill no longer touches the socket.
 */
#include "http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace e2e {
namespace {

int connectTo(const std::string& host, unsigned short port) {
    // A colon marks an IPv6 address, as in ::1. The host must be a numeric address, since no name
    // lookup is done.
    const bool v6 = host.find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int rc = -1;
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        ::inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string lower(std::string s) {
    for (auto& c : s) {
        // The cast matters: tolower is undefined for a negative char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

}  // namespace

bool PortAnswers(unsigned short port) {
    const int fd = connectTo("127.0.0.1", port);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

HttpClient::HttpClient(const std::string& host, unsigned short port) : fd_(connectTo(host, port)) {
    // The destructor does not run after this throw, but connectTo has already closed its socket.
    if (fd_ < 0) {
        throw std::runtime_error("cannot connect to " + host + ":" + std::to_string(port));
    }
}

HttpClient::~HttpClient() {
    ::close(fd_);
}

void HttpClient::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // end the test process.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;  // the server may close early (431); the answer tells the test what happened
        }
        sent += static_cast<std::size_t>(n);
    }
}

bool HttpClient::fill(std::chrono::steady_clock::time_point deadline) {
    if (eof_) {
        return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // Less than one millisecond left is cut to 0 and counts as time out, and a negative value,
    // which poll takes as no limit, never reaches it.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return false;
    }
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
}

std::optional<HttpAnswer> HttpClient::read(std::chrono::milliseconds timeout) {
    // One deadline covers the head, the body and the wait for the close.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(deadline)) {
            return std::nullopt;
        }
    }
    HttpAnswer answer;
    const std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    std::size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    // "HTTP/1.1 431 ..." gives the three characters after the first space, 431.
    answer.status = std::stoi(statusLine.substr(statusLine.find(' ') + 1, 3));
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        // On the last line lineEnd is npos; the huge count is cut by substr to what is left.
        const std::string line = head.substr(start, lineEnd - start);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            const auto value = line.find_first_not_of(' ', colon + 1);
            answer.headers[lower(line.substr(0, colon))] =
                value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    const auto length = answer.headers.find("content-length");
    // Without a Content-Length the body is taken as empty.
    const std::size_t want = length == answer.headers.end() ? 0 : std::stoul(length->second);
    while (buffer_.size() < want) {
        if (!fill(deadline)) {
            return std::nullopt;
        }
    }
    answer.body = buffer_.substr(0, want);
    buffer_.erase(0, want);
    const auto connection = answer.headers.find("connection");
    if (connection != answer.headers.end() && lower(connection->second) == "close") {
        // Reads on until the stream ends or time runs out, so closed reports what the server did,
        // not what it announced.
        while (fill(deadline)) {
        }
        answer.closed = eof_;
    }
    return answer;
}

}  // namespace e2e
