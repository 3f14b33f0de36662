#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include <boost/system/error_code.hpp>

#include "platform/http/server/serving_stop.hpp"

namespace platform::http {

// What the loops of one server share about accepting on its one listening socket: which loop is
// in accept4 now, and the pause after a failed accept. A failure that is final stops serving
// through `stop`. Safe to call from every loop's thread.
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

    // One loop at a time calls accept4. The kernel takes the listening socket's lock for every
    // call, and busy loops all see the socket ready at their next poll (it is level-triggered,
    // and a new connection's wake-up passes over the busy loops it meets first), so on many
    // cores they called at once and spun on that lock. A loop that finds another one accepting
    // leaves the connection to it, or to its own next poll, which reports the socket again while
    // a connection waits.
    bool tryAccepting() noexcept {
        return !accepting_.load(std::memory_order_relaxed) &&
               !accepting_.exchange(true, std::memory_order_acquire);
    }
    void doneAccepting() noexcept { accepting_.store(false, std::memory_order_release); }

  private:
    alignas(64) std::atomic<bool> accepting_{false};
    ServingStop& stop_;
    std::string local_;
    mutable std::mutex mutex_;
    std::chrono::milliseconds pause_{0};
    Clock::time_point pausedUntil_;
    std::atomic<bool> paused_{false};
};

}  // namespace platform::http
