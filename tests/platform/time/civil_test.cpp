/*
 * Checks date parsing and the conversion of a time to its calendar day. A table settles which
 * texts are accepted, separate checks pin the instant an accepted date yields, and the last test
 * shows that the zone offset decides the day.
 */
#include "platform/time/civil.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using platform::time::CalendarDay;
using platform::time::ParseDate;
using platform::time::Time;

TEST(ParseDate, AcceptsExactlyTheDaysThatExist) {
    // Leap years follow the Gregorian rule: 2000 has a 29 February, 1900 has none, and year 0
    // counts as a leap year. The shape must be exactly four, two and two digits joined by hyphens,
    // so signs, spaces, dropped zeros and a trailing time are refused.
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"2024-02-29", true},
        {"2023-02-29", false},
        {"2000-02-29", true},
        {"1900-02-29", false},
        {"2023-04-31", false},
        {"2023-04-00", false},
        {"2023-00-10", false},
        {"2023-13-01", false},
        {"2023-1-05", false},
        {"2023-01-5", false},
        {"23-01-05", false},
        {"02023-01-05", false},
        {"2023-01-05T00:00:00Z", false},
        {" 2023-01-05", false},
        {"2023-01-05 ", false},
        {"2023/01/05", false},
        {"0000-02-29", true},
        {"9999-12-31", true},
        {"0001-01-01", true},
        {"", false},
        {"+023-01-05", false},
        {"2023-+1-05", false},
        {"2023-12-31", true},
        {"2023-06-31", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseDate(c.text).has_value(), c.ok);
    }
}

TEST(ParseDate, GivesMidnightUtcOfThatDay) {
    EXPECT_EQ(ParseDate("2024-02-29"), sys_days{year{2024} / February / 29});
    EXPECT_EQ(ParseDate("2000-02-29"), sys_days{year{2000} / February / 29});
    EXPECT_EQ(ParseDate("0000-02-29"), sys_days{year{0} / February / 29});
    EXPECT_EQ(ParseDate("9999-12-31"), sys_days{year{9999} / December / 31});
    // The zero time is the midnight that opens year 1.
    EXPECT_EQ(ParseDate("0001-01-01"), platform::time::kZeroTime.instant);
}

TEST(CalendarDay, IsTakenInTheValuesOwnZone) {
    // 2023-01-05 23:30 at UTC-2 is already 2023-01-06 in UTC.
    const Time t{sys_days{year{2023} / January / 6} + 1h + 30min, -2h};
    EXPECT_EQ(CalendarDay(t), year{2023} / January / 5);
}

}  // namespace
