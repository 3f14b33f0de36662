#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include <boost/system/error_code.hpp>

#include "platform/http/server/serving_stop.hpp"

namespace platform::http {

// What the loops of one server share about accepting on its one listening socket: the pause
// after a failed accept. A failure that is final stops serving through `stop`. Safe to call
// from every loop's thread.
class AcceptBackoff {
  public:
    using Clock = std::chrono::steady_clock;

    explicit AcceptBackoff(ServingStop& stop) : stop_(stop) {}
    AcceptBackoff(const AcceptBackoff&) = delete;
    AcceptBackoff& operator=(const AcceptBackoff&) = delete;

    // The listening address as the accept error lines show it ("[::]:8080").
    void setLocal(std::string text) { local_ = std::move(text); }

    // After a failed accept: when to try again, or nothing when the failure is final (serving
    // stops for it) or serving stops anyway. The first loop to fail logs the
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

  private:
    ServingStop& stop_;
    std::string local_;
    mutable std::mutex mutex_;
    std::chrono::milliseconds pause_{0};
    Clock::time_point pausedUntil_;
    std::atomic<bool> paused_{false};
};

}  // namespace platform::http
