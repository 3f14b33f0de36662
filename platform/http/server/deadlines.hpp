#pragma once

#include <chrono>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>

namespace platform::http {

// The deadlines of everything one event loop watches, kept by a single timer. Setting a
// deadline stores a time and, unless the timer already wakes about then, moves the timer:
// serving a request costs no timer operation, no system call and no wake-up of its own. When
// the timer fires, one pass over the watched entries expires those whose time has come. A
// deadline may pass up to `kLateness` before it is seen. One belongs to each loop, and every
// call happens on that loop's thread.
class Deadlines final {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kLateness = std::chrono::milliseconds(100);

    // Something with a deadline on the loop; it leaves the watch when destroyed. All calls
    // happen on the loop's thread.
    class Entry {
      public:
        explicit Entry(Deadlines& watch);
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

        void expireAt(Clock::time_point deadline) noexcept;
        // A limit from now: what every wait of a connection has.
        void expireAfter(Clock::duration limit) noexcept { expireAt(Clock::now() + limit); }
        void clear() noexcept { deadline_ = Clock::time_point::max(); }

      protected:
        virtual ~Entry();
        // Called once the deadline has passed; the deadline is cleared first.
        virtual void expired() noexcept = 0;

      private:
        friend class Deadlines;
        Deadlines* owner_;
        // Unlinks itself when the entry is destroyed.
        boost::intrusive::list_member_hook<
            boost::intrusive::link_mode<boost::intrusive::auto_unlink>>
            hook_;
        Clock::time_point deadline_ = Clock::time_point::max();
    };

    explicit Deadlines(boost::asio::io_context& loop);
    ~Deadlines();
    Deadlines(const Deadlines&) = delete;
    Deadlines& operator=(const Deadlines&) = delete;

    // Stops watching for good, before the loop goes away; entries may still be destroyed.
    void shutdown() noexcept;

  private:
    void wakeBy(Clock::time_point deadline) noexcept;
    void arm(Clock::time_point at) noexcept;
    void sweep() noexcept;

    boost::asio::io_context& loop_;
    std::optional<boost::asio::steady_timer> timer_;
    Clock::time_point armedAt_ = Clock::time_point::max();
    // Auto-unlinking hooks cannot keep a size.
    boost::intrusive::list<
        Entry,
        boost::intrusive::member_hook<Entry, decltype(Entry::hook_), &Entry::hook_>,
        boost::intrusive::constant_time_size<false>>
        entries_;
};

}  // namespace platform::http
