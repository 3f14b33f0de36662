#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "platform/error/error.hpp"

namespace platform::http {

// Whether a server stops serving, and the failure that made it stop: set from any of its
// loops' threads, or by a stop from outside.
class ServingStop {
  public:
    // `stopAll` stops every loop; it is called once, by the caller that turns stopping on.
    explicit ServingStop(std::function<void()> stopAll) : stopAll_(std::move(stopAll)) {}
    ServingStop(const ServingStop&) = delete;
    ServingStop& operator=(const ServingStop&) = delete;

    bool stopping() const noexcept { return stopping_.load(); }
    // Stops serving for `failure`; the first failure is the one kept.
    void fail(error::Error failure);
    // The failure that stopped serving, if one did.
    error::Error failure() const;
    // Stops every loop, once.
    void stopAll() noexcept;

  private:
    std::function<void()> stopAll_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    error::Error failure_;
};

}  // namespace platform::http
