// Opens COUNT keep-alive connections to HOST:PORT, sends one GET on each and reads its answer,
// then holds them all open until SIGTERM or SIGINT, so that bench/run can read the server's
// resident memory per open, used connection.
//   holdconns HOST PORT COUNT PATH
// Prints "holding COUNT" once every answer has arrived; on the stop signal prints how many of the
// connections the server had closed meanwhile, and exits 0 only if it closed none.
// One connection at a time keeps the tool small and never overflows the server's accept queue.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// An answer of the routed path is a few hundred bytes; anything longer is not the expected one.
constexpr std::size_t kMaxAnswerBytes = 8192;

struct Target {
    sockaddr_in address{};
    std::string request;
};

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "holdconns: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

void raiseFileLimit(std::size_t count) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        die("getrlimit");
    }
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        die("setrlimit");
    }
    if (limit.rlim_cur < count + 16) {
        errno = EMFILE;
        die("open file limit " + std::to_string(limit.rlim_cur) + " is below the count");
    }
}

// Reads until the header and the Content-Length body are complete, so the connection is left
// idle with nothing unread.
bool readAnswer(int fd, std::string& answer) {
    answer.clear();
    char buffer[2048];
    while (answer.size() < kMaxAnswerBytes) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
        const std::size_t end = answer.find("\r\n\r\n");
        if (end == std::string::npos) {
            continue;
        }
        const std::size_t field = answer.find("\nContent-Length: ");
        if (field == std::string::npos || field > end) {
            return false;
        }
        const std::size_t length = std::strtoul(answer.c_str() + field + 17, nullptr, 10);
        if (answer.size() >= end + 4 + length) {
            return answer.size() == end + 4 + length;
        }
    }
    return false;
}

int openOne(const Target& target, std::string& answer) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        die("socket");
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&target.address), sizeof target.address) !=
        0) {
        die("connect");
    }
    if (write(fd, target.request.data(), target.request.size()) !=
        static_cast<ssize_t>(target.request.size())) {
        die("write");
    }
    if (!readAnswer(fd, answer)) {
        errno = EPROTO;
        die("incomplete answer: " + answer.substr(0, 200));
    }
    if (std::string_view(answer).substr(0, 12) != "HTTP/1.1 501") {
        errno = EPROTO;
        die("unexpected answer: " + answer.substr(0, answer.find('\r')));
    }
    return fd;
}

// A connection the server has closed polls readable (end of file) or hung up.
std::size_t countClosed(std::vector<pollfd>& fds) {
    for (pollfd& p : fds) {
        p.events = POLLIN;
        p.revents = 0;
    }
    if (poll(fds.data(), fds.size(), 0) < 0) {
        die("poll");
    }
    std::size_t closed = 0;
    for (const pollfd& p : fds) {
        closed += (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0 ? 1 : 0;
    }
    return closed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: holdconns HOST PORT COUNT PATH\n");
        return 2;
    }
    const std::size_t count = std::strtoul(argv[3], nullptr, 10);
    Target target;
    target.address.sin_family = AF_INET;
    target.address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &target.address.sin_addr) != 1) {
        errno = EINVAL;
        die("address " + std::string(argv[1]));
    }
    target.request = std::string("GET ") + argv[4] + " HTTP/1.1\r\nHost: " + argv[1] + ":" +
                     argv[2] + "\r\nOrigin: http://localhost:3000\r\n\r\n";

    // Blocked before any connection exists, so a stop that comes early is not lost.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    raiseFileLimit(count);
    std::vector<pollfd> fds;
    fds.reserve(count);
    std::string answer;
    for (std::size_t i = 0; i < count; ++i) {
        fds.push_back(pollfd{openOne(target, answer), 0, 0});
    }
    std::printf("holding %zu\n", fds.size());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop, &received);
    const std::size_t closed = countClosed(fds);
    std::printf("closed by server %zu\n", closed);
    std::fflush(stdout);
    return closed == 0 ? 0 : 1;
}
