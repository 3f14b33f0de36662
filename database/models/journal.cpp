/*
 * Converts journal values between their C++ form and PostgreSQL column values, and defines the
 * table that the migrator brings up to date. JSON text goes out through ColumnValue and comes back
 * through Scan, dates through DateValue and ScanDate. JSON is carried as bytes without being
 * parsed, so its validity is left to whoever supplies it.
 */
#include "database/models/journal.hpp"

#include <chrono>
#include <cstdio>

namespace database::models {
namespace {

// The record's names: a field in lower case with "_" before each inner capital; the table
// is the record's name so treated, in the plural.
const platform::pg::TableDef kJournalTable{"journals",
                                           {
                                               {"date", "date", true},
                                               {"thankful", "JSONB"},
                                               {"looking_forward", "JSONB"},
                                               {"been_great", "JSONB"},
                                               {"do_better", "JSONB"},
                                               {"journal", "text"},
                                           }};

platform::pg::Bytes toBytes(std::string_view text) {
    const auto* first = reinterpret_cast<const std::byte*>(text.data());
    return platform::pg::Bytes(first, first + text.size());
}

}  // namespace

JSON JSON::FromText(std::string_view text) {
    return JSON{toBytes(text)};
}

// The view points into Raw, so it must not be used after Raw changes or this object is gone.
std::string_view JSON::Text() const {
    return {reinterpret_cast<const char*>(Raw.data()), Raw.size()};
}

std::optional<std::string> JSON::ColumnValue() const {
    if (Raw.empty()) {
        return std::nullopt;
    }
    return std::string(Text());
}

platform::error::Error JSON::Scan(const platform::pg::Value& value) {
    if (std::holds_alternative<std::monostate>(value)) {
        // A scanned NULL is not the empty state: Raw now holds four bytes, so ColumnValue would
        // write the JSON text null, not SQL NULL.
        Raw = toBytes("null");
    } else if (const auto* text = std::get_if<std::string>(&value)) {
        Raw = toBytes(*text);
    } else if (const auto* bytes = std::get_if<platform::pg::Bytes>(&value)) {
        Raw = *bytes;
    } else {
        return platform::error::Error("Failed to unmarshal JSONB value:" +
                                      platform::pg::ValueText(value));
    }
    return {};
}

std::string DateValue(const platform::time::Time& date) {
    const std::chrono::year_month_day day = platform::time::CalendarDay(date);
    char buf[16];
    // Zero padding keeps the fixed width that a date column's text has: year 987, March 5 gives
    // "0987-03-05".
    std::snprintf(buf,
                  sizeof buf,
                  "%04d-%02u-%02u",
                  static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()),
                  static_cast<unsigned>(day.day()));
    return buf;
}

platform::error::Result<platform::time::Time> ScanDate(const platform::pg::Value& value) {
    if (std::holds_alternative<std::monostate>(value)) {
        return platform::time::kZeroTime;
    }
    const auto* text = std::get_if<std::string>(&value);
    // A value that is not text and text that does not parse both leave `day` empty, so one error
    // path serves both.
    const auto day = text != nullptr ? platform::time::ParseDate(*text) : std::nullopt;
    if (!day) {
        return platform::error::Fail(
            platform::error::Error("cannot scan date from " + platform::pg::ValueText(value)));
    }
    return platform::time::Time{*day, std::chrono::seconds{0}};
}

// The reference stays valid until the program's static objects are destroyed, but the table is
// built during static initialisation, so another file's static initialiser must not rely on it.
const platform::pg::TableDef& JournalTable() {
    return kJournalTable;
}

}  // namespace database::models
