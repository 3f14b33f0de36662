/*
 * Pins the conversion between the API's journal entry and the stored journal in both directions.
 * Towards storage only the date is carried, parsed to a moment; a date that fails to parse gives
 * the zero moment and one log line instead of an error to the caller. Towards the API nothing is
 * carried. The fixture gives each test its own mapper and log capture, so the expected log holds
 * that test's lines alone.
 */
#include "mapping/mapperImpl.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/log_capture.hpp"

namespace {

using namespace std::chrono;
using platform::time::kZeroTime;

class MapperImplTest : public ::testing::Test {
  protected:
    // Sets nothing but the date, so a test that needs other fields has to call the mapper itself.
    database::models::Journal map(std::string date) {
        veskapi::JournalEntry entry;
        entry.Date = std::move(date);
        return mapper->JournalApiToDb(entry);
    }

    std::unique_ptr<mapping::Mapper> mapper = mapping::NewMapperImpl();
    test_support::LogCapture log;
};

// Which dates exist is ParseDate's to decide (tests/platform/time/civil_test.cpp); the
// mapper only turns its answer into a moment or a log line.
TEST_F(MapperImplTest, AcceptedDateBecomesMidnightUtcWithoutALogLine) {
    const auto journal = map("2024-02-29");
    EXPECT_EQ(journal.Date.instant, sys_days{year{2024} / February / 29});
    EXPECT_EQ(journal.Date.offset, seconds{0});
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(MapperImplTest, RejectedDateIsLoggedAndGivesTheZeroMoment) {
    // 2023 is no leap year, so 29 February is well formed but does not exist; the caller can tell
    // only by the zero moment.
    EXPECT_EQ(map("2023-02-29").Date, kZeroTime);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"[ERROR] Could not parse date `2023-02-29`\n"});
}

TEST_F(MapperImplTest, ControlCharactersInTheLoggedDateAreEscaped) {
    // The literal is split because a hex escape takes every hex digit that follows: \x01 directly
    // before the e would be read as \x01e.
    map("a\nb\rc\td\x01"
        "e\x7f"
        "f\xC2\x85g\xC3\xA9`");
    const auto lines = log.messages();
    ASSERT_EQ(lines.size(), 1u);
    // The UTF-8 bytes C2 85 are the control character U+0085 and are escaped as one, while C3 A9,
    // a printable letter, passes unchanged. A backquote is not escaped either, so the line ends in
    // two.
    EXPECT_EQ(lines[0],
              "[ERROR] Could not parse date `a\\nb\\rc\\td\\x01e\\x7ff\\u0085g\xC3\xA9``\n");
}

TEST_F(MapperImplTest, OnlyTheDateIsCarriedOver) {
    veskapi::JournalEntry entry;
    entry.Date = "2022-10-15";
    // The other fields are filled so that their emptiness afterwards shows they were dropped, not
    // merely unset.
    entry.Thankful = std::vector<std::string>{"sun"};
    entry.LookingForward = std::vector<std::string>{"rain"};
    entry.BeenGreat = std::vector<std::string>{"tea"};
    entry.DoBetter = std::vector<std::string>{"sleep"};
    entry.Journal = "a day";
    const auto journal = mapper->JournalApiToDb(entry);
    EXPECT_EQ(journal.Date.instant, sys_days{year{2022} / October / 15});
    EXPECT_TRUE(journal.Thankful.empty());
    EXPECT_TRUE(journal.LookingForward.empty());
    EXPECT_TRUE(journal.BeenGreat.empty());
    EXPECT_TRUE(journal.DoBetter.empty());
    EXPECT_EQ(journal.Journal, "");
}

TEST_F(MapperImplTest, StorageToApiGivesTheEmptyEntry) {
    database::models::Journal journal;
    journal.Journal = "kept nowhere";
    const auto entry = mapper->JournalDbToApi(journal);
    EXPECT_EQ(entry.Date, "");
    EXPECT_EQ(entry.Journal, "");
    // The lists must be absent, which is a different state from present but empty.
    EXPECT_FALSE(entry.Thankful.has_value());
    EXPECT_FALSE(entry.LookingForward.has_value());
    EXPECT_FALSE(entry.BeenGreat.has_value());
    EXPECT_FALSE(entry.DoBetter.has_value());
}

}  // namespace
