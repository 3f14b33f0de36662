#pragma once

#include <ctime>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string_view>

namespace platform::log {

// The process logger. A line is "YYYY/MM/DD HH:MM:SS message" in local time, followed by a
// line feed unless the message already ends with one. Each line is handed to the output in
// one piece under the logger's lock, so lines of concurrent writers never mix.
class Logger {
  public:
    // Receives each whole line, prefix and line feed included, while the lock is held.
    using Sink = std::function<void(std::string_view line)>;

    Logger() = default;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Writes one line. Thread-safe; a failing write is ignored.
    void print(std::string_view message);
    // Writes one line whose message is `fields` joined by single spaces, put together once in
    // the line's own buffer (for the access log, which writes one per request).
    void printFields(std::initializer_list<std::string_view> fields);
    // Writes one line, then ends the process at once with status 1; nothing is cleaned up.
    [[noreturn]] void fatal(std::string_view message);
    // Sends lines to `sink` instead of standard error; an empty sink restores standard error.
    void setSink(Sink sink);

  private:
    void writeLine(std::initializer_list<std::string_view> fields);
    void refreshPrefix(std::time_t now);

    std::mutex mutex_;
    Sink sink_;
    std::time_t prefixSecond_ = -1;
    char prefix_[21] = {};  // "YYYY/MM/DD HH:MM:SS " and its terminator
};

// The one logger of the process.
Logger& Log();

inline void Print(std::string_view message) {
    Log().print(message);
}

[[noreturn]] inline void Fatal(std::string_view message) {
    Log().fatal(message);
}

}  // namespace platform::log
