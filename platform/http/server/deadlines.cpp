#include "platform/http/server/deadlines.hpp"

#include <algorithm>

namespace platform::http {

Deadlines::Entry::Entry(Deadlines& watch) : owner_(&watch) {
    owner_->entries_.push_front(*this);
}

Deadlines::Entry::~Entry() = default;

void Deadlines::Entry::expireAt(Clock::time_point deadline) noexcept {
    deadline_ = deadline;
    if (owner_ != nullptr) {
        owner_->wakeBy(deadline);
    }
}

Deadlines::Deadlines(boost::asio::io_context& loop) : loop_(loop) {}

Deadlines::~Deadlines() {
    for (Entry& e : entries_) {
        e.owner_ = nullptr;
    }
}

void Deadlines::shutdown() noexcept {
    timer_.reset();
    armedAt_ = Clock::time_point::min();  // nothing is armed from now on
}

// A timer already due at most kLateness after `deadline` is left alone.
void Deadlines::wakeBy(Clock::time_point deadline) noexcept {
    if (deadline < armedAt_ && armedAt_ - deadline > kLateness) {
        arm(deadline);
    }
}

void Deadlines::arm(Clock::time_point at) noexcept {
    if (!timer_) {
        timer_.emplace(loop_);
    }
    armedAt_ = at;
    timer_->expires_at(at);  // a wait still pending ends as aborted and does nothing
    timer_->async_wait([this](const boost::system::error_code& ec) {
        if (!ec) {
            sweep();
        }
    });
}

void Deadlines::sweep() noexcept {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& e = *it++;  // expiring only closes; nothing is destroyed here
        if (e.deadline_ <= now) {
            e.deadline_ = Clock::time_point::max();
            e.expired();
        } else {
            next = std::min(next, e.deadline_);
        }
    }
    armedAt_ = Clock::time_point::max();
    if (next != Clock::time_point::max()) {
        // Deadlines spread over time share passes instead of each waking the loop.
        arm(std::max(next, now + kLateness));
    }
}

}  // namespace platform::http
