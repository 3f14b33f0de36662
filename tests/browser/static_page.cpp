/*
 * Serves one HTML text over HTTP from a background thread, for a browser to load. The constructor
 * readies the listening socket and a wake pipe before it starts the thread, which takes
 * connections one at a time; the destructor writes to the pipe, joins the thread and only then
 * closes the descriptors. The page text stays unchanged while the thread runs, so it needs no
 * lock.
 */
#include "tests/browser/static_page.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace browser {

StaticPage::StaticPage(std::string html) : html_(std::move(html)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // The port in `a` is still 0, so bind takes a free one and getsockname writes its number back
    // for port_.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        throw std::runtime_error("static page: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
}

StaticPage::~StaticPage() {
    const char stop = 0;
    (void)!::write(wake_[1], &stop, 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void StaticPage::serve() {
    for (;;) {
        pollfd fds[] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // The pipe is looked at before accept: once a stop is written, a waiting connection is
        // left unanswered.
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            answer(fd);
            ::close(fd);
        }
    }
}

void StaticPage::answer(int fd) const {
    // The request line is all it needs; the rest of the head is read so that closing does not
    // reset the connection under the browser.
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        // A client that stays silent for ten seconds is dropped; otherwise it would hold up the
        // next connection and the destructor's join.
        if (::poll(&p, 1, 10'000) <= 0) {
            return;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        head.append(buffer, static_cast<std::size_t>(n));
    }
    // The blank after the slash keeps a path such as "/favicon.ico" from matching.
    const bool root = head.starts_with("GET / ");
    const std::string body = root ? html_ : std::string("not here\n");
    const std::string reply =
        std::string(root ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
        "Content-Type: " + (root ? "text/html; charset=utf-8" : "text/plain") +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
        body;
    std::size_t sent = 0;
    while (sent < reply.size()) {
        const ssize_t n = ::write(fd, reply.data() + sent, reply.size() - sent);
        if (n <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace browser
