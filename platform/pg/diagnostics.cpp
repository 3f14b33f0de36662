/*
 * Builds the coloured texts shown for a failed opening, a failed statement and a slow one, and
 * writes them to standard output. The formatters only assemble strings: the caller passes in the
 * time, the calling location and a report whose sql has already been through SqlWithArgs. Writing
 * is a separate last step, so a text can be built and inspected without any output.
 */
#include "platform/pg/diagnostics.hpp"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/pg/quote.hpp"
#include "platform/write_all.hpp"

namespace platform::pg {
namespace {

constexpr std::string_view kReset = "\033[0m";
constexpr std::string_view kRed = "\033[31m";
constexpr std::string_view kGreen = "\033[32m";
constexpr std::string_view kYellow = "\033[33m";
constexpr std::string_view kMagenta = "\033[35m";
constexpr std::string_view kBlueBold = "\033[34;1m";
constexpr std::string_view kMagentaBold = "\033[35;1m";
constexpr std::string_view kRedBold = "\033[31;1m";

std::string head(std::string_view now) {
    return "\r\n" + std::string(now) + " ";
}

std::string location(const std::source_location& where) {
    return std::string(where.file_name()) + ":" + std::to_string(where.line());
}

// Dividing into fractional milliseconds keeps the part below one: 1234567 ns prints as
// "[1.235ms]". Even the largest 64-bit nanosecond count has 13 digits before the point, so the
// buffer cannot cut it short.
std::string millis(std::chrono::nanoseconds elapsed) {
    char buf[48];
    std::snprintf(
        buf, sizeof buf, "[%.3fms]", std::chrono::duration<double, std::milli>(elapsed).count());
    return buf;
}

// An absent count prints as "-", which keeps "no count reported" apart from a real 0.
std::string rows(const std::optional<std::int64_t>& n) {
    return "[rows:" + (n ? std::to_string(*n) : std::string("-")) + "]";
}

}  // namespace

std::string LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The _r form fills our own struct; plain localtime shares one static buffer between threads.
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &local);
    return buf;
}

// Makes one pass from left to right and never scans inserted text again, so an argument that
// itself contains "$2" is shown as it is. The result is for display: Exec sends the statement and
// its arguments separately.
std::string SqlWithArgs(std::string_view sql, std::span<const Param> params) {
    std::string out;
    std::size_t i = 0;
    while (i < sql.size()) {
        std::size_t j = i + 1;
        std::size_t n = 0;
        // Takes the whole run of digits, so "$12" means argument 12 and not "$1" followed by a 2.
        // For any character but '$' the loop does not run and j stays at i + 1.
        while (sql[i] == '$' && j < sql.size() && sql[j] >= '0' && sql[j] <= '9') {
            n = n * 10 + static_cast<std::size_t>(sql[j] - '0');
            ++j;
        }
        // With two arguments, "$0" and "$3" land here: only the '$' is copied now, and the digits
        // follow as ordinary characters on the next rounds.
        if (j == i + 1 || n == 0 || n > params.size()) {
            out += sql[i++];
            continue;
        }
        // Placeholders count from 1, the span from 0.
        const Param& p = params[n - 1];
        out += p ? Quoted(*p, '\'') : std::string("NULL");
        i = j;
    }
    return out;
}

std::string FormatOpenFailure(std::string_view now,
                              const std::source_location& where,
                              std::string_view message) {
    return head(now) + std::string(kMagenta) + location(where) + "\n" + std::string(kReset) +
           std::string(kRed) + "[error] " + std::string(kReset) + std::string(message) + "\n";
}

std::string FormatStatementFailure(std::string_view now,
                                   const std::source_location& where,
                                   std::string_view error,
                                   const StatementReport& report) {
    return head(now) + std::string(kRedBold) + location(where) + " " + std::string(kMagentaBold) +
           std::string(error) + "\n" + std::string(kReset) + std::string(kYellow) +
           millis(report.elapsed) + " " + std::string(kBlueBold) + rows(report.rows) +
           std::string(kReset) + " " + report.sql + "\n";
}

std::string FormatSlowStatement(std::string_view now,
                                const std::source_location& where,
                                const StatementReport& report) {
    // The limit is printed from the constant, so the text follows when kSlowThreshold changes.
    return head(now) + std::string(kGreen) + location(where) + " " + std::string(kYellow) +
           "SLOW SQL >= " + std::to_string(kSlowThreshold.count()) + "ms\n" + std::string(kReset) +
           std::string(kRedBold) + millis(report.elapsed) + " " + std::string(kYellow) +
           rows(report.rows) + std::string(kMagenta) + " " + report.sql + std::string(kReset) +
           "\n";
}

void WriteDiagnostic(std::string_view text) {
    WriteAll(STDOUT_FILENO, text);
}

}  // namespace platform::pg
