#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::http {

// How many connections each loop of a server holds, so that a loop can tell when it holds more
// than its share and let the others take the next ones. Each loop writes its own count alone
// (on its own cache line, so that accepting on one loop costs the others nothing) and reads the
// others' only when it asks about its share, which is rare. Safe from every loop's thread.
class ConnectionShares {
  public:
    explicit ConnectionShares(std::size_t loops);
    ConnectionShares(const ConnectionShares&) = delete;
    ConnectionShares& operator=(const ConnectionShares&) = delete;

    std::size_t loops() const noexcept { return loops_; }
    void opened(std::size_t loop) noexcept {
        held_[loop].count.fetch_add(1, std::memory_order_relaxed);
    }
    void closed(std::size_t loop) noexcept {
        held_[loop].count.fetch_sub(1, std::memory_order_relaxed);
    }
    // Whether `loop` holds more than an even share of all the connections and more than one.
    // A loop with a single connection is not asked to step back: a client that makes one request
    // and leaves would cost every connection a step for nothing.
    bool aboveShare(std::size_t loop) const noexcept;

    // The listening socket's queue of sleeping loops: a loop that steps back goes to its end, and
    // `steppedBack` says how many steps all loops have taken so far, this one included. A loop
    // that was the last to step back is still at the end, and another step would change nothing.
    std::uint64_t steppedBack() noexcept {
        return steps_.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    bool stillLast(std::uint64_t step) const noexcept {
        return steps_.load(std::memory_order_relaxed) == step;
    }

  private:
    struct alignas(64) Held {
        std::atomic<std::size_t> count{0};
    };

    std::size_t loops_;
    std::unique_ptr<Held[]> held_;
    alignas(64) std::atomic<std::uint64_t> steps_{0};
};

}  // namespace platform::http
