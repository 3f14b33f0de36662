#pragma once

#include <functional>
#include <initializer_list>
#include <shared_mutex>
#include <string_view>

namespace platform::log {

// The process logger. A line is "YYYY/MM/DD HH:MM:SS message" in local time, followed by a
// line feed unless the message already ends with one. Each line is handed to the output in
// one write, so lines of concurrent writers never mix: a line of up to PIPE_BUF bytes goes out
// beside other such lines (the kernel keeps one such write whole on files, pipes and
// terminals), a longer one alone under the logger's lock.
class Logger {
  public:
    // Receives each whole line, prefix and line feed included, under the logger's lock.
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

    // Shared by writers of short lines to standard error; held alone by the rest.
    std::shared_mutex mutex_;
    Sink sink_;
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
