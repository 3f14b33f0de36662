/*
 * Checks how journal fields turn into database values and back, without a server: JSON columns
 * through ColumnValue and Scan, the date through DateValue and ScanDate. NULL reads as the text
 * null or as the zero date, while values of an unexpected kind are refused.
 */
#include "database/models/journal.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using database::models::JSON;
using platform::pg::Bytes;
using platform::pg::Value;

TEST(JournalJSON, EmptyIsWrittenAsNullAndTextAsItIs) {
    EXPECT_EQ(JSON{}.ColumnValue(), std::nullopt);
    EXPECT_EQ(JSON::FromText(R"(["a","b"])").ColumnValue(), R"(["a","b"])");
}

TEST(JournalJSON, ScanTakesOverNullTextAndBytesAndRejectsOtherKinds) {
    const struct {
        Value value;
        const char* text;  // what the field holds afterwards
        const char* error;
    } cases[] = {
        {Value{}, "null", ""},
        {Value{std::string(R"(["x"])")}, R"(["x"])", ""},
        {Value{Bytes{std::byte{'['}, std::byte{']'}}}, "[]", ""},
        {Value{std::int64_t{42}}, "before", "Failed to unmarshal JSONB value:42"},
        {Value{true}, "before", "Failed to unmarshal JSONB value:true"},
        {Value{1.5}, "before", "Failed to unmarshal JSONB value:1.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from "before" shows that a rejected value leaves the field as it was, while
        // NULL replaces it with "null".
        JSON field = JSON::FromText("before");
        const auto err = field.Scan(c.value);
        EXPECT_EQ(err.message(), c.error);
        EXPECT_EQ(field.Text(), c.text);
    }
}

TEST(JournalDate, WrittenAsTheCalendarDayOfItsOwnZone) {
    // 23:30 UTC on the 15th is 01:30 on the 16th at +2h; 02:00 UTC at -5h is 21:00 on the 14th.
    const auto utc = sys_days{2022y / October / 15} + 23h + 30min;
    const struct {
        platform::time::Time t;
        const char* day;
    } cases[] = {
        {{utc, 0s}, "2022-10-15"},
        {{utc, 2h}, "2022-10-16"},
        {{sys_days{2022y / October / 15} + 2h, -5h}, "2022-10-14"},
        {platform::time::kZeroTime, "0001-01-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day);
        EXPECT_EQ(database::models::DateValue(c.t), c.day);
    }
}

TEST(JournalDate, NullReadsAsTheZeroDate) {
    EXPECT_EQ(database::models::ScanDate(Value{}), platform::time::kZeroTime);
    const auto day = database::models::ScanDate(Value{std::string("2022-10-15")});
    ASSERT_TRUE(day);
    EXPECT_EQ(day->instant, sys_days{2022y / October / 15});
    // An integer is no date, so the result is empty instead of the zero date that NULL gives.
    EXPECT_FALSE(database::models::ScanDate(Value{std::int64_t{1}}));
}

}  // namespace
