#pragma once

#include <source_location>
#include <span>
#include <string_view>

#include "platform/error/error.hpp"
#include "platform/pg/connection.hpp"
#include "platform/pg/diagnostics.hpp"

namespace platform::pg {

// A statement the server rejected, or a connection that broke under it.
inline constexpr error::Kind kStatementError{"statement error"};

// Runs one statement with text arguments ($1, $2, ...) on `conn`, outside any transaction of
// its own. A failure is returned as "SEVERITY: message (SQLSTATE code)" and shown as a
// diagnostic on standard output; a statement slower than kSlowThreshold is shown too.
// `where` is the calling code that the diagnostics name.
[[nodiscard]] error::Result<QueryResult> Exec(
    Conn& conn,
    std::string_view sql,
    std::span<const Param> params = {},
    const std::source_location& where = std::source_location::current());

}  // namespace platform::pg
