#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace platform::time {

// A point in time together with the offset of the time zone it was given in. Seconds, not
// nanoseconds, so that every year from 0000 to 9999 fits.
struct Time {
    std::chrono::sys_seconds instant{};
    std::chrono::seconds offset{0};

    friend bool operator==(const Time&, const Time&) = default;
};

// The zero moment: 0001-01-01 00:00:00 UTC.
inline constexpr Time kZeroTime{
    std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1},
    std::chrono::seconds{0}};

// The calendar day of `t` in its own zone.
std::chrono::year_month_day CalendarDay(const Time& t);

// Parses exactly "YYYY-MM-DD" (ASCII digits, years 0000 to 9999 of the proleptic Gregorian
// calendar, a day that exists in its month); nothing may stand before or after it.
std::optional<std::chrono::sys_days> ParseDate(std::string_view text);

}  // namespace platform::time
