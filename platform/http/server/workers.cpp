#include "platform/http/server/workers.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace platform::http {
namespace asio = boost::asio;

namespace {

// Idle workers beyond this many end, so a burst of slow requests leaves no coroutines.
constexpr std::size_t kMaxIdle = 16;
// Reads per turn: between turns the loop polls its sockets, so a thousand busy connections
// cannot keep a new one waiting to be accepted for a whole round of theirs.
constexpr std::size_t kReadsPerTurn = 64;

}  // namespace

void Workers::take(std::unique_ptr<Servable> conn) {
    ready_.push_back(std::move(conn));
    if (idle_.empty()) {
        // What escapes a worker is not a handler's failure (the connection catches those) but
        // the process running short, such as memory; that connection is dropped and the
        // other workers go on.
        asio::co_spawn(loop_, work(), [](const std::exception_ptr&) {});
        return;
    }
    auto resume = std::move(idle_.back());
    idle_.pop_back();
    std::move(resume)();  // the worker runs now, on this thread, and takes the connection
}

void Workers::readAfterTurn(std::unique_ptr<Servable> conn) {
    pendingReads_.push_back(std::move(conn));
    postPendingReads();
}

void Workers::resumeReads() {
    if (nextRead_ < reading_.size() || !pendingReads_.empty()) {
        postPendingReads();
    }
}

void Workers::shutdown() noexcept {
    idle_.clear();
    ready_.clear();
    pendingReads_.clear();
    reading_.clear();
    nextRead_ = 0;
}

void Workers::postPendingReads() {
    if (!readsPosted_) {
        readsPosted_ = true;
        asio::post(loop_, [this] { readPending(); });
    }
}

// The connections put off while this runs wait for a later turn.
void Workers::readPending() {
    readsPosted_ = false;
    if (nextRead_ == reading_.size()) {
        reading_.clear();
        nextRead_ = 0;
        std::swap(pendingReads_, reading_);
    }
    const std::size_t end = std::min(reading_.size(), nextRead_ + kReadsPerTurn);
    while (nextRead_ < end) {
        std::unique_ptr<Servable> conn = std::move(reading_[nextRead_++]);
        if (readFault_) {
            readFault_();
        }
        Servable& c = *conn;
        c.readOrPark(std::move(conn));
    }
    resumeReads();
}

Awaitable<void> Workers::work() {
    for (;;) {
        if (ready_.empty()) {
            if (idle_.size() >= kMaxIdle) {
                co_return;
            }
            co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
                [this](auto resume) { idle_.emplace_back(std::move(resume)); },
                asio::use_awaitable);
            continue;
        }
        std::unique_ptr<Servable> conn = std::move(ready_.back());
        ready_.pop_back();
        Servable& c = *conn;
        co_await c.run(std::move(conn));
    }
}

}  // namespace platform::http
