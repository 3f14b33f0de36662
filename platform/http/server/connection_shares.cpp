/*
 * Judges a loop's load by summing relaxed counters without a lock, so the result is a momentary
 * estimate.
 */
#include "platform/http/server/connection_shares.hpp"

#include <algorithm>

namespace platform::http {

ConnectionShares::ConnectionShares(std::size_t loops)
    : loops_(std::max<std::size_t>(loops, 1)), held_(std::make_unique<Held[]>(loops_)) {}

bool ConnectionShares::aboveShare(std::size_t loop) const noexcept {
    const std::size_t own = held_[loop].count.load(std::memory_order_relaxed);
    if (own < 2) {
        return false;
    }
    std::size_t all = 0;
    for (std::size_t i = 0; i < loops_; ++i) {
        all += held_[i].count.load(std::memory_order_relaxed);
    }
    // Multiplying avoids a rounded-down average: with 4 loops, holding 3 of 9 is above share (12 >
    // 9), 2 of 8 is not.
    return own * loops_ > all;
}

}  // namespace platform::http
