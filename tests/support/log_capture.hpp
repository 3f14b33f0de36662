#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/logger.hpp"

namespace test_support {

// Every logged line starts with its local date and time, "YYYY/MM/DD HH:MM:SS ".
inline constexpr std::size_t kLogPrefixBytes = 20;

// A logged line without its date and time (the line feed stays).
std::string_view LogMessage(std::string_view line);

// Takes over a logger's output for its life and keeps the lines written meanwhile; gives the
// output back to standard error on destruction.
class LogCapture {
  public:
    // Sees each whole line as it is written (under the logger's lock); true keeps the line.
    using Filter = std::function<bool(std::string_view line)>;

    explicit LogCapture(platform::log::Logger& logger = platform::log::Log());
    // Keeps the first `maxKept` lines that `keep` accepts, so a long run does not grow.
    LogCapture(Filter keep,
               std::size_t maxKept,
               platform::log::Logger& logger = platform::log::Log());
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The kept lines, whole: date and time, message, line feed.
    std::vector<std::string> lines() const;
    // The kept lines without their date and time.
    std::vector<std::string> messages() const;
    // The first kept line containing `text`, waiting up to `timeout` for it.
    std::optional<std::string> waitFor(std::string_view text,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Forgets the lines kept so far.
    void clear();

  private:
    void take(std::string_view line);

    platform::log::Logger& logger_;
    const Filter keep_;
    const std::size_t maxKept_ = std::numeric_limits<std::size_t>::max();
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

}  // namespace test_support
