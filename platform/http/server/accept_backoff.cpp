#include "platform/http/server/accept_backoff.hpp"

#include <cerrno>

#include "platform/http/server/sys_error.hpp"
#include "platform/log/logger.hpp"
#include "platform/time/duration.hpp"

namespace platform::http {
namespace {

// The pause after a failed accept: it starts small, doubles while failures go on, and stays
// bounded so the server picks up again soon once descriptors are free.
constexpr std::chrono::milliseconds kFirstAcceptPause{5};
constexpr std::chrono::milliseconds kMaxAcceptPause{1000};

// Failures that pass by themselves: descriptors or memory run short, or one client gave up.
bool isTemporary(const boost::system::error_code& ec) {
    if (ec.category() != boost::system::system_category()) {
        return false;
    }
    switch (ec.value()) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case ECONNABORTED:
        case EAGAIN:
        case EINTR:
        case EPROTO:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<AcceptBackoff::Clock::time_point> AcceptBackoff::pauseAfter(
    const boost::system::error_code& ec) {
    const auto now = Clock::now();
    if (ec.value() == EINTR) {
        return now;
    }
    std::string text = "accept tcp " + local_ + ": " + CallFailureText("accept4", ec);
    if (stop_.stopping()) {
        return std::nullopt;
    }
    if (!isTemporary(ec)) {
        stop_.fail(error::Error(std::move(text)));
        return std::nullopt;
    }
    const std::lock_guard lock(mutex_);
    if (!paused_.load(std::memory_order_relaxed) || now >= pausedUntil_) {
        pause_ = pause_.count() == 0 ? kFirstAcceptPause : std::min(pause_ * 2, kMaxAcceptPause);
        pausedUntil_ = now + pause_;
        paused_.store(true, std::memory_order_relaxed);
        std::string line = "http: Accept error: ";
        line.append(text).append("; retrying in ");
        time::AppendDurationText(
            line, std::chrono::duration_cast<std::chrono::nanoseconds>(pause_).count());
        log::Print(line);
    }
    return pausedUntil_;
}

}  // namespace platform::http
