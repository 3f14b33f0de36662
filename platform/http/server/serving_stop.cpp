/*
 * Keeps the first failure under a mutex, while an atomic flag picks the one caller that stops the
 * loops.
 */
#include "platform/http/server/serving_stop.hpp"

namespace platform::http {

void ServingStop::fail(error::Error failure) {
    {
        const std::lock_guard lock(mutex_);
        if (!failure_) {
            failure_ = std::move(failure);
        }
    }
    // Called with the mutex released, so the callback may itself call failure().
    stopAll();
}

error::Error ServingStop::failure() const {
    const std::lock_guard lock(mutex_);
    return failure_;
}

void ServingStop::stopAll() noexcept {
    if (!stopping_.exchange(true)) {
        stopAll_();
    }
}

}  // namespace platform::http
