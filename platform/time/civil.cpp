/*
 * Does calendar arithmetic with std::chrono: a moment is shifted by its offset and cut to a day,
 * and date text is checked for shape, digits and existence before it is converted.
 */
#include "platform/time/civil.hpp"

namespace platform::time {
namespace {

// Reads `n` ASCII digits at `pos`; a sign, a blank or any other byte fails.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t n) {
    int value = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::chrono::year_month_day CalendarDay(const Time& t) {
    // Flooring matters before 1970: one second before the epoch at offset 0 is 1969-12-31, where
    // truncation would give 1970-01-01.
    return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t.instant + t.offset)};
}

std::optional<std::chrono::sys_days> ParseDate(std::string_view text) {
    // The length test comes first because the indexing here and in `digits` has no bounds check.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    const auto y = digits(text, 0, 4);
    const auto m = digits(text, 5, 2);
    const auto d = digits(text, 8, 2);
    if (!y || !m || !d) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{*y},
                                           std::chrono::month{static_cast<unsigned>(*m)},
                                           std::chrono::day{static_cast<unsigned>(*d)}};
    // Without this test the conversion below would roll 2023-02-29 over to 1 March.
    if (!date.ok()) {
        return std::nullopt;
    }
    return std::chrono::sys_days{date};
}

}  // namespace platform::time
