#include "platform/http/server/deadlines.hpp"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace platform::http {
namespace {

using Clock = Deadlines::Clock;
using std::chrono::milliseconds;

struct Probe final : Deadlines::Entry {
    Probe(Deadlines& watch, std::string probeName, std::vector<std::string>& into)
        : Entry(watch), name(std::move(probeName)), log(into) {}
    void expired() noexcept override {
        log.push_back(name);
        at = Clock::now();
    }
    using Entry::clear;
    using Entry::expireAt;
    std::string name;
    std::vector<std::string>& log;
    Clock::time_point at{};
};

// Runs `loop` until `done`, or until a time far past every deadline here, so that a loaded
// machine delays the test instead of failing it.
void runUntil(boost::asio::io_context& loop, const std::function<bool()>& done) {
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(10);
    while (!done() && Clock::now() < giveUp) {
        if (loop.stopped()) {
            loop.restart();
        }
        if (loop.run_for(milliseconds(10)) == 0) {
            std::this_thread::sleep_for(milliseconds(1));
        }
    }
}

// A deadline set after a later one still moves the timer, each entry expires once and not
// before its time, and cleared or destroyed entries never expire.
TEST(Deadlines, ExpireInTimeOrderAndOnlyWhenStillSet) {
    boost::asio::io_context loop(1);
    Deadlines watch(loop);
    std::vector<std::string> log;
    Probe late(watch, "late", log);
    Probe early(watch, "early", log);
    Probe cleared(watch, "cleared", log);
    auto gone = std::make_unique<Probe>(watch, "gone", log);
    const Clock::time_point start = Clock::now();
    late.expireAt(start + milliseconds(400));
    early.expireAt(start + milliseconds(30));
    cleared.expireAt(start + milliseconds(30));
    cleared.clear();
    gone->expireAt(start + milliseconds(30));
    gone.reset();
    // The cleared and destroyed entries were due long before "late", so by then they would
    // have expired.
    runUntil(loop, [&] { return log.size() >= 2; });
    EXPECT_EQ(log, (std::vector<std::string>{"early", "late"}));
    EXPECT_GE(early.at, start + milliseconds(30));
    EXPECT_GE(late.at, start + milliseconds(400));
    const auto after = [](Clock::time_point at, Clock::time_point due) {
        return std::chrono::duration<double, std::milli>(at - due).count();
    };
    std::printf("[ deadlines ] expired after their time: early %.3f ms, late %.3f ms\n",
                after(early.at, start + milliseconds(30)),
                after(late.at, start + milliseconds(400)));
}

// An entry set again after expiring is watched again; entries outliving the loop are safe.
TEST(Deadlines, AnEntrySetAgainExpiresAgain) {
    std::vector<std::string> log;
    auto loop = std::make_unique<boost::asio::io_context>(1);
    auto watch = std::make_unique<Deadlines>(*loop);
    Probe p(*watch, "p", log);
    p.expireAt(Clock::now() + milliseconds(10));
    runUntil(*loop, [&] { return !log.empty(); });
    ASSERT_EQ(log.size(), 1u);
    p.expireAt(Clock::now() + milliseconds(10));
    runUntil(*loop, [&] { return log.size() >= 2; });
    EXPECT_EQ(log.size(), 2u);
    p.expireAt(Clock::now() + milliseconds(10));
    watch->shutdown();
    watch.reset();
    loop.reset();
    p.expireAt(Clock::now() + milliseconds(10));
    EXPECT_EQ(log.size(), 2u);
}

}  // namespace
}  // namespace platform::http
