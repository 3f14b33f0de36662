// Opens COUNT keep-alive connections to HOST:PORT one after another, each after one GET of PATH
// answered, as a connection pool warming up or a proxy opens them; then PROCESSES client
// processes drive them (connection i in process i % PROCESSES) with DEPTH pipelined GETs at a
// time per connection for SECONDS, and it prints the requests answered per second:
//   pipelined HOST PORT COUNT PATH PROCESSES DEPTH SECONDS
//   -> "opened COUNT" once the connections are open, then "requests N seconds S rps R"
// The connections stay on whichever loop or worker took them, so a server that put them all on
// one serves this load with one core. Every answer to PATH has the size of the first (the Date
// field has a fixed width), so a batch is complete when DEPTH times that many bytes have come;
// a connection closed, or bytes beyond a batch, fail the run (exit 1).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxAnswerBytes = 8192;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "pipelined: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The size of one whole answer: its head and its Content-Length body.
std::size_t readAnswer(int fd) {
    std::string answer;
    char buffer[2048];
    while (answer.size() < kMaxAnswerBytes) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            return 0;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
        const std::size_t end = answer.find("\r\n\r\n");
        if (end == std::string::npos) {
            continue;
        }
        const std::size_t field = answer.find("\nContent-Length: ");
        if (field == std::string::npos || field > end) {
            return 0;
        }
        const std::size_t whole = end + 4 + std::strtoul(answer.c_str() + field + 17, nullptr, 10);
        if (answer.size() >= whole) {
            return answer.size() == whole ? whole : 0;
        }
    }
    return 0;
}

// Drives `fds` until `seconds` have passed; returns the requests answered, or -1 on a failure.
long long drive(const std::vector<int>& fds,
                const std::string& batch,
                std::size_t batchAnswerBytes,
                unsigned depth,
                int seconds) {
    std::vector<pollfd> polls;
    std::vector<std::size_t> pending(fds.size(), batchAnswerBytes);
    for (const int fd : fds) {
        if (!writeAll(fd, batch)) {
            return -1;
        }
        polls.push_back(pollfd{fd, POLLIN, 0});
    }
    long long answered = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    static char buffer[1 << 16];
    while (std::chrono::steady_clock::now() < end) {
        if (poll(polls.data(), polls.size(), 100) < 0) {
            return -1;
        }
        for (std::size_t i = 0; i < polls.size(); ++i) {
            if (polls[i].revents == 0) {
                continue;
            }
            const ssize_t got = read(polls[i].fd, buffer, std::min(sizeof buffer, pending[i]));
            if (got <= 0) {
                return -1;
            }
            pending[i] -= static_cast<std::size_t>(got);
            if (pending[i] == 0) {
                answered += depth;
                pending[i] = batchAnswerBytes;
                if (!writeAll(polls[i].fd, batch)) {
                    return -1;
                }
            }
        }
    }
    return answered;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: pipelined HOST PORT COUNT PATH PROCESSES DEPTH SECONDS\n");
        return 2;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &address.sin_addr) != 1) {
        std::fprintf(stderr, "pipelined: not an IPv4 address: %s\n", argv[1]);
        return 2;
    }
    const int count = std::atoi(argv[3]);
    const std::string request =
        std::string("GET ") + argv[4] + " HTTP/1.1\r\nHost: " + argv[1] + "\r\n\r\n";
    const int processes = std::atoi(argv[5]);
    const int depthArg = std::atoi(argv[6]);
    const int seconds = std::atoi(argv[7]);
    if (count < 1 || processes < 1 || depthArg < 1 || seconds < 1 || count > 10000) {
        std::fprintf(stderr,
                     "pipelined: COUNT (1-10000), PROCESSES, DEPTH and SECONDS must be positive\n");
        return 2;
    }
    const auto depth = static_cast<unsigned>(depthArg);

    std::vector<int> fds;
    std::size_t answerBytes = 0;
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            die("socket");
        }
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            die("connect");
        }
        if (!writeAll(fd, request)) {
            die("write");
        }
        const std::size_t got = readAnswer(fd);
        if (got == 0 || (answerBytes != 0 && got != answerBytes)) {
            std::fprintf(
                stderr, "pipelined: connection %d: no answer of the first one's size\n", i);
            return 1;
        }
        answerBytes = got;
        fds.push_back(fd);
    }
    std::printf("opened %d\n", count);
    std::fflush(stdout);

    std::string batch;
    for (unsigned i = 0; i < depth; ++i) {
        batch += request;
    }
    int pipes[2];
    if (pipe(pipes) != 0) {
        die("pipe");
    }
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t child = fork();
        if (child < 0) {
            die("fork");
        }
        if (child == 0) {
            std::vector<int> mine;
            for (int i = p; i < count; i += processes) {
                mine.push_back(fds[static_cast<std::size_t>(i)]);
            }
            const long long answered = drive(mine, batch, answerBytes * depth, depth, seconds);
            const ssize_t n = write(pipes[1], &answered, sizeof answered);
            _exit(n == sizeof answered && answered >= 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    close(pipes[1]);
    long long total = 0;
    bool failed = false;
    for (const pid_t child : children) {
        long long answered = 0;
        if (read(pipes[0], &answered, sizeof answered) != sizeof answered || answered < 0) {
            failed = true;
        } else {
            total += answered;
        }
        int status = 0;
        waitpid(child, &status, 0);
        failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    if (failed) {
        std::fprintf(
            stderr,
            "pipelined: a client process failed (a connection closed or a batch went wrong)\n");
        return 1;
    }
    std::printf("requests %lld seconds %d rps %.0f\n",
                total,
                seconds,
                static_cast<double>(total) / seconds);
    return 0;
}
