/*
 * Runs a program with both output streams redirected into pipes and collects what it writes. One
 * reader thread per pipe appends to a buffer under a shared mutex and signals a condition
 * variable, which the waiting calls sleep on. The exit status is stored once the child has been
 * reaped, and that stored value keeps later calls from waiting on or signalling the PID again.
 */
#include "tests/support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace test_support {

std::map<std::string, std::string> CurrentEnvironment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        // Splits at the first '=', so "A=b=c" gives the name "A" and the value "b=c".
        const auto eq = entry.find('=');
        if (eq != std::string::npos) {
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    return env;
}

ChildProcess::ChildProcess(const std::string& path, const std::map<std::string, std::string>& env)
    : ChildProcess(std::vector<std::string>{path}, env) {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env) {
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps these descriptors out of other programs started meanwhile; a stray copy
    // of a write end would hold back end of file. The dup2 copies in the child don't carry the
    // flag.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> entries;
    for (const auto& [k, v] : env) {
        entries.push_back(k + "=" + v);
    }
    // The pointers refer into `entries`, which must not change before execve. Both arrays are
    // built before the fork, since allocating in the child of a threaded process can deadlock.
    std::vector<char*> envp;
    for (auto& e : entries) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (auto& w : words) {
        args.push_back(w.data());
    }
    args.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    outReader_ = std::thread([this, fd = outPipe[0]] { pump(fd, out_); });
    errReader_ = std::thread([this, fd = errPipe[0]] { pump(fd, err_); });
}

ChildProcess::~ChildProcess() {
    // Must precede the joins: the readers return only once their pipes end.
    kill();
    outReader_.join();
    errReader_.join();
}

void ChildProcess::pump(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        std::lock_guard lock(mutex_);
        if (n <= 0) {
            --openStreams_;
            changed_.notify_all();
            break;
        }
        into.append(buf, static_cast<std::size_t>(n));
        changed_.notify_all();
    }
    ::close(fd);
}

bool ChildProcess::waitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Also wakes when both streams have ended, so the text is searched for again to tell a match
    // from an end.
    return changed_.wait_for(lock, timeout, [&] {
        return err_.find(text) != std::string::npos || openStreams_ == 0;
    }) && err_.find(text) != std::string::npos;
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int raw = 0;
        const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
        if (r == pid_) {
            // Death by a signal is reported as shells do: signal 9 gives 137.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Let the readers take in what the child wrote last.
    std::unique_lock lock(mutex_);
    // Bounded, because a descendant that inherited the pipes can keep them open after the child
    // exits.
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return openStreams_ == 0; });
    return status_;
}

void ChildProcess::kill() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
        status_ = 128 + SIGKILL;
    }
}

std::string ChildProcess::out() const {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string ChildProcess::err() const {
    std::lock_guard lock(mutex_);
    return err_;
}

}  // namespace test_support
