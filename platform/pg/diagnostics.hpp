#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

namespace platform::pg {

// Statements that take longer than this are shown even when they succeed.
inline constexpr std::chrono::milliseconds kSlowThreshold{200};

// A statement argument in text form; nothing is SQL NULL.
using Param = std::optional<std::string>;

// What the diagnostics say about one statement.
struct StatementReport {
    std::chrono::nanoseconds elapsed{};
    std::optional<std::int64_t> rows;  // printed as "-" when absent
    std::string sql;                   // with its arguments written in
};

// The local date and time as "YYYY/MM/DD HH:MM:SS".
std::string LocalNow();

// `sql` with each $N replaced by argument N as a quoted literal (or NULL). Placeholders
// without an argument stay as they are.
std::string SqlWithArgs(std::string_view sql, std::span<const Param> params);

// The diagnostic of a failed opening: location, then "[error] " and the message.
std::string FormatOpenFailure(std::string_view now,
                              const std::source_location& where,
                              std::string_view message);
// The diagnostic of a failed statement: location and error, then the time, the row count and
// the sql, as in "[12.345ms] [rows:3] SELECT 1" ("[rows:-]" without a count).
std::string FormatStatementFailure(std::string_view now,
                                   const std::source_location& where,
                                   std::string_view error,
                                   const StatementReport& report);
// The diagnostic of a slow statement: location and "SLOW SQL >= 200ms", then as above.
std::string FormatSlowStatement(std::string_view now,
                                const std::source_location& where,
                                const StatementReport& report);

// Writes one diagnostic to standard output with write(2), so that nothing waits in a buffer
// when the process ends with _Exit. Thread-safe: one write call per diagnostic where the
// system allows it.
void WriteDiagnostic(std::string_view text);

}  // namespace platform::pg
