#pragma once

#include <source_location>
#include <string>
#include <vector>

#include "platform/error/error.hpp"

namespace platform::pg {

class Pool;

// One column of a table definition. `type` is written into the SQL as it is.
struct ColumnDef {
    std::string name;
    std::string type;
    bool primaryKey = false;
};

// The definition a table is brought up to: its name and its columns in order.
struct TableDef {
    std::string name;
    std::vector<ColumnDef> columns;
};

// Writes `name` as a double-quoted SQL identifier.
std::string QuoteIdent(std::string_view name);

// True when a stored column of catalog type `udtName` (varchar, int4, json, ...) counts as
// `expectedType`: the expected name in lower case begins with the stored name.
bool SameType(std::string_view udtName, std::string_view expectedType);

// Brings the base table `def.name` of the connection's current schema up to `def`: creates
// it when absent (a view counts as absent); otherwise adds missing columns with their type
// alone, leaves primary-key columns that exist untouched, and converts other columns whose
// type differs (values cast, NOT NULL dropped). Nothing is ever dropped. Each statement runs
// on its own; the first failing one ends the migration and is returned, and shown on
// standard output naming `where`.
[[nodiscard]] error::Error Migrate(
    Pool& pool,
    const TableDef& def,
    const std::source_location& where = std::source_location::current());

}  // namespace platform::pg
