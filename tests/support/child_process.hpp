#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// A program started by the test, with its standard output and standard error captured.
// The destructor kills it (by its PID) if it is still running.
class ChildProcess {
  public:
    // Starts `path` without arguments; `env` replaces the environment entirely.
    ChildProcess(const std::string& path, const std::map<std::string, std::string>& env);
    // Starts `argv[0]` (a path) with the arguments that follow it.
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until standard error contains `text`; false on timeout or when the child ended.
    bool waitForStderr(const std::string& text, std::chrono::milliseconds timeout);
    // The exit status once the child has exited by itself, or nothing on timeout.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    void kill();
    pid_t pid() const { return pid_; }

    std::string out() const;
    std::string err() const;

  private:
    void pump(int fd, std::string& into);

    pid_t pid_ = -1;
    std::optional<int> status_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    int openStreams_ = 2;
    std::thread outReader_;
    std::thread errReader_;
};

// The current environment as a map, for building a child's environment.
std::map<std::string, std::string> CurrentEnvironment();

}  // namespace test_support
