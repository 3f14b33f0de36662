#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <boost/system/error_code.hpp>

#include "platform/error/error.hpp"

namespace platform::http {

// What the loops of one server share about accepting on its one listening socket: the pause
// after a failed accept, the failure that ends serving, and whether serving stops. Safe to call
// from every loop's thread.
class AcceptBackoff {
  public:
    using Clock = std::chrono::steady_clock;

    // `stopAll` stops every loop; it is called once, on a failure that is final.
    explicit AcceptBackoff(std::function<void()> stopAll) : stopAll_(std::move(stopAll)) {}
    AcceptBackoff(const AcceptBackoff&) = delete;
    AcceptBackoff& operator=(const AcceptBackoff&) = delete;

    // The listening address as the accept error lines show it ("[::]:8080").
    void setLocal(std::string text) { local_ = std::move(text); }

    // After a failed accept: when to try again, or nothing when the failure is final (it is
    // kept, and every loop is stopped) or serving stops anyway. The first loop to fail logs the
    // pause and sets it; the others wait it out, so the log shows one sequence (5 ms, 10 ms, ...
    // 1 s) for the listener.
    std::optional<Clock::time_point> pauseAfter(const boost::system::error_code& ec);
    // A connection was accepted: the next failure starts the sequence again.
    void accepted() noexcept {
        if (paused_.load(std::memory_order_relaxed)) {
            const std::lock_guard lock(mutex_);
            pause_ = std::chrono::milliseconds{0};
            paused_.store(false, std::memory_order_relaxed);
        }
    }

    bool stopping() const noexcept { return stopping_.load(); }
    // True for the one caller that turned stopping on.
    bool beginStopping() noexcept { return !stopping_.exchange(true); }
    // The final failure of accepting, if there was one.
    error::Error failure() const;

  private:
    std::function<void()> stopAll_;
    std::string local_;
    mutable std::mutex mutex_;
    std::chrono::milliseconds pause_{0};
    Clock::time_point pausedUntil_;
    std::atomic<bool> paused_{false};
    std::atomic<bool> stopping_{false};
    error::Error failure_;
};

}  // namespace platform::http
