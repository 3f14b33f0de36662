#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"
#include "platform/pg/migrator.hpp"
#include "platform/pg/value.hpp"
#include "platform/time/civil.hpp"

namespace database::models {

// A JSON text held as bytes, as a JSONB column stores it. Empty means no value.
struct JSON {
    platform::pg::Bytes Raw;

    static JSON FromText(std::string_view text);
    std::string_view Text() const;
    bool empty() const { return Raw.empty(); }

    // The column value: the JSON text, or SQL NULL (nothing) when empty.
    std::optional<std::string> ColumnValue() const;
    // Takes over a column value: NULL becomes "null", text and bytes are copied unchanged;
    // any other kind fails with "Failed to unmarshal JSONB value:" and the value, leaving
    // the field as it was.
    [[nodiscard]] platform::error::Error Scan(const platform::pg::Value& value);

    friend bool operator==(const JSON&, const JSON&) = default;
};

// One row of the table "journals": the entry of one calendar date.
struct Journal {
    platform::time::Time Date = platform::time::kZeroTime;  // only its calendar day is stored
    JSON Thankful;
    JSON LookingForward;
    JSON BeenGreat;
    JSON DoBetter;
    std::string Journal;

    friend bool operator==(const struct Journal&, const struct Journal&) = default;
};

// The column value of a date: "YYYY-MM-DD", its calendar day in the zone it carries.
std::string DateValue(const platform::time::Time& date);
// Reads a date column: NULL gives the zero date; text must be "YYYY-MM-DD" (taken as UTC).
[[nodiscard]] platform::error::Result<platform::time::Time> ScanDate(
    const platform::pg::Value& value);

// The table "journals" as the record defines it, columns in the record's order.
const platform::pg::TableDef& JournalTable();

}  // namespace database::models
