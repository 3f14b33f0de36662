/*
 * Checks a bounded connection pool against a real PostgreSQL server. Leases are taken with acquire
 * and given back when they go out of scope, and the tests watch the open and idle counts around
 * that. Backend process ids, asked of the server itself, tell whether a connection was reused or
 * replaced.
 */
#include "platform/pg/pool.hpp"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pg/conninfo.hpp"
#include "platform/pg/exec.hpp"
#include "tests/support/pg_sandbox.hpp"

namespace {

class PoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto s = sandbox::Require();
        ASSERT_TRUE(s);
        platform::pg::PoolOptions options;
        // Far below the eight threads of the concurrency test, so they have to compete for
        // connections.
        options.maxOpen = 2;
        auto opened = platform::pg::Open(
            platform::pg::BuildConnInfo({"localhost", "vesk", s->password, "vesk", s->port}),
            options);
        ASSERT_TRUE(opened) << opened.error().message();
        pool = std::move(*opened);
    }
    std::unique_ptr<platform::pg::Pool> pool;
};

TEST_F(PoolTest, OpeningKeepsTheCheckedConnectionIdle) {
    // Opening has already made one connection, and it is kept for the first lease.
    EXPECT_EQ(pool->openCount(), 1u);
    EXPECT_EQ(pool->idleCount(), 1u);
}

TEST_F(PoolTest, ConcurrentUseStaysWithinTheBoundAndReusesConnections) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    std::atomic<int> leased{0};
    std::atomic<int> mostLeased{0};
    std::mutex pidsMutex;
    std::set<std::string> backendPids;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                auto lease = pool->acquire();
                if (!lease) {
                    ++failures;
                    continue;
                }
                const int now = ++leased;
                int seen = mostLeased.load();
                // Raises the maximum without a lock. When the exchange fails, it reloads seen with
                // the current value, and the loop ends once this thread has stored its number or
                // another has stored one at least as high.
                while (now > seen && !mostLeased.compare_exchange_weak(seen, now)) {
                }
                auto pid = platform::pg::Exec(**lease, "SELECT pg_backend_pid()");
                if (!pid) {
                    ++failures;
                } else {
                    std::lock_guard lock(pidsMutex);
                    backendPids.emplace(pid->get(0, 0).value_or(""));
                }
                // Must come before the lease ends at the close of this loop body. If the
                // connection went back first, another thread could lease it and count itself while
                // this one was still counted, giving 3 for a bound of 2.
                --leased;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(mostLeased.load(), 2);
    EXPECT_GE(backendPids.size(), 1u);
    // 200 rounds on at most two connections can show at most two backends; reconnecting for each
    // lease would show more.
    EXPECT_LE(backendPids.size(), 2u);
    // The threads are joined, so no lease is left and each open connection must be idle.
    EXPECT_EQ(pool->idleCount(), pool->openCount());
    EXPECT_LE(pool->openCount(), 2u);
}

TEST_F(PoolTest, ABrokenConnectionIsClosedOnReturnAndReplaced) {
    std::string firstPid;
    {
        auto lease = pool->acquire();
        ASSERT_TRUE(lease);
        firstPid = platform::pg::Exec(**lease, "SELECT pg_backend_pid()")->get(0, 0).value_or("");
        ::testing::internal::CaptureStdout();
        // The session ends itself, so the statement fails and its report is captured to keep it
        // out of the test output. The lease ends with this block, and the count below then shows
        // that the dead connection was closed rather than made idle.
        EXPECT_FALSE(platform::pg::Exec(**lease, "SELECT pg_terminate_backend(pg_backend_pid())"));
        ::testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(pool->openCount(), 0u);
    auto lease = pool->acquire();
    ASSERT_TRUE(lease) << lease.error().message();
    const auto pid = platform::pg::Exec(**lease, "SELECT pg_backend_pid()");
    ASSERT_TRUE(pid);
    EXPECT_NE(pid->get(0, 0).value_or(""), firstPid);
    EXPECT_EQ(pool->openCount(), 1u);
}

}  // namespace
