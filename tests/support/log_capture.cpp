/*
 * Points a logger's sink at the capture object, so that lines logged meanwhile pile up in a vector
 * under a mutex. Readers get copies, and waitFor sleeps on a condition variable that the sink
 * signals. The sink holds a raw `this`, which is why the destructor replaces it before the members
 * go.
 */
#include "tests/support/log_capture.hpp"

namespace test_support {

std::string_view LogMessage(std::string_view line) {
    // A line shorter than the prefix gives an empty view, where substr would throw
    // std::out_of_range.
    return line.size() < kLogPrefixBytes ? std::string_view{} : line.substr(kLogPrefixBytes);
}

LogCapture::LogCapture(platform::log::Logger& logger) : logger_(logger) {
    logger_.setSink([this](std::string_view line) { take(line); });
}

LogCapture::LogCapture(Filter keep, std::size_t maxKept, platform::log::Logger& logger)
    : logger_(logger), keep_(std::move(keep)), maxKept_(maxKept) {
    logger_.setSink([this](std::string_view line) { take(line); });
}

LogCapture::~LogCapture() {
    logger_.setSink({});
}

void LogCapture::take(std::string_view line) {
    // The filter runs before the mutex is taken, so it may itself call lines().
    if (keep_ && !keep_(line)) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (lines_.size() < maxKept_) {
        lines_.emplace_back(line);
    }
    changed_.notify_all();
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> LogCapture::messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(lines_.size());
    for (const std::string& line : lines_) {
        out.emplace_back(LogMessage(line));
    }
    return out;
}

std::optional<std::string> LogCapture::waitFor(std::string_view text,
                                               std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    // The predicate is tested before the first wait, so a line already kept returns at once.
    changed_.wait_for(lock, timeout, [&] {
        for (const std::string& line : lines_) {
            if (line.find(text) != std::string::npos) {
                found = line;
                return true;
            }
        }
        return false;
    });
    return found;
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace test_support
