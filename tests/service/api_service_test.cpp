/*
 * Checks the journal service against a store in memory and the real mapper. Each test calls the
 * service directly, without a server, then compares the answer with what reached the store and, in
 * some tests, what was logged. The answers are 501 throughout, even for writes that do hand a
 * record to the store, so the store and the log are where the differences show.
 */
#include "service/api_service.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mapping/mapperImpl.hpp"
#include "tests/support/log_capture.hpp"

namespace {

using namespace std::chrono;
using database::models::Journal;

// A store that records what it is given and answers with a chosen error.
class RecordingStore final : public database::Database {
  public:
    std::pair<Journal, platform::error::Error> GetJournalEntryForDate(
        platform::time::Time /*date*/) const override {
        ++reads;
        return {Journal{}, {}};
    }
    platform::error::Error WriteJournalEntry(Journal journal) const override {
        // Guards `written`, since the concurrent test calls this from several threads. The record
        // is kept even when `failure` is set, so a test can see both the attempt and the error.
        std::lock_guard lock(mutex);
        written.push_back(std::move(journal));
        return failure;
    }

    // Set it before the call under test; an empty error means success.
    platform::error::Error failure;
    mutable std::atomic<int> reads = 0;
    mutable std::mutex mutex;
    mutable std::vector<Journal> written;
};

class DefaultApiServiceTest : public ::testing::Test {
  protected:
    // Takes the two dates separately so that a test can make the path and the body disagree. The
    // journal text is fixed, and the mapping test expects it to be dropped.
    veskapi::ServiceResult write(std::string pathDate, std::string bodyDate) {
        veskapi::JournalEntry entry;
        entry.Date = std::move(bodyDate);
        entry.Journal = "not stored";
        return service->WriteJournalEntryForDate(ctx, pathDate, entry);
    }

    // The store and the mapper stand before the service because members are initialised in this
    // order and the service is built from both.
    RecordingStore store;
    std::unique_ptr<mapping::Mapper> mapper = mapping::NewMapperImpl();
    std::unique_ptr<veskapi::DefaultApiServicer> service =
        service::NewDefaultApiService(store, *mapper);
    platform::http::Context ctx;
    test_support::LogCapture log;
};

TEST_F(DefaultApiServiceTest, ReadAndDeleteAnswer501WithoutTouchingTheStore) {
    // A valid date, a malformed one and an empty one must get the same answer; the empty log
    // checked below also shows that no parse failure was reported for them.
    for (const char* date : {"2020-02-29", "not a date", ""}) {
        SCOPED_TRACE(date);
        const auto get = service->GetJournalEntryForDate(ctx, date);
        EXPECT_EQ(get.response.Code, 501);
        EXPECT_FALSE(get.response.Body.has_value());
        EXPECT_EQ(get.err.message(), "GetJournalEntryForDate method not implemented");
        const auto del = service->DeleteJournalEntryForDate(ctx, date);
        EXPECT_EQ(del.response.Code, 501);
        EXPECT_FALSE(del.response.Body.has_value());
        EXPECT_EQ(del.err.message(), "DeleteJournalEntryForDate method not implemented");
    }
    EXPECT_EQ(store.reads, 0);
    EXPECT_TRUE(store.written.empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DefaultApiServiceTest, WriteStoresTheMappedRecordUnderTheBodysDate) {
    // The dates differ on purpose: finding 2022-10-15 in the store proves that the body's date was
    // used and not the path's 1999-01-01.
    const auto result = write("1999-01-01", "2022-10-15");
    EXPECT_EQ(result.response.Code, 501);
    EXPECT_FALSE(result.response.Body.has_value());
    EXPECT_EQ(result.err.message(), "WriteJournalEntryForDate method not implemented");
    ASSERT_EQ(store.written.size(), 1u);
    EXPECT_EQ(store.written[0].Date.instant, sys_days{year{2022} / October / 15});
    // The entry carried "not stored", so an empty text here shows that the mapper leaves the
    // journal text out.
    EXPECT_EQ(store.written[0].Journal, "");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DefaultApiServiceTest, WriteOfADayThatDoesNotExistStoresTheZeroMomentAndLogsIt) {
    const auto result = write("2023-02-30", "2023-02-30");
    EXPECT_EQ(result.response.Code, 501);
    EXPECT_EQ(result.err.message(), "WriteJournalEntryForDate method not implemented");
    ASSERT_EQ(store.written.size(), 1u);
    EXPECT_EQ(store.written[0].Date, platform::time::kZeroTime);
    const auto lines = log.messages();
    // Both the path and the body carry the bad date, yet exactly one line is expected, so only one
    // of them is reported.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[ERROR] Could not parse date `2023-02-30`\n");
}

TEST_F(DefaultApiServiceTest, AFailingStoreDoesNotChangeTheAnswer) {
    store.failure = platform::error::Error("disk on fire");
    const auto result = write("2022-10-15", "2022-10-15");
    EXPECT_EQ(result.response.Code, 501);
    EXPECT_EQ(result.err.message(), "WriteJournalEntryForDate method not implemented");
    // Shows that the store was really called and its error left out of the answer; without this
    // check, a service that skipped the store would pass too.
    EXPECT_EQ(store.written.size(), 1u);
}

TEST_F(DefaultApiServiceTest, ConcurrentWritesAllReachTheStore) {
    constexpr int kThreads = 8;
    constexpr int kWritesEach = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([this] {
            for (int i = 0; i < kWritesEach; ++i) {
                // The path "x" is no date, which does not matter here because the stored date
                // comes from the body.
                EXPECT_EQ(write("x", "2022-10-15").response.Code, 501);
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    // 8 threads with 200 writes each must leave 1600 records. The joins above make it valid to
    // read `written` without the mutex.
    EXPECT_EQ(store.written.size(), static_cast<std::size_t>(kThreads * kWritesEach));
}

}  // namespace
