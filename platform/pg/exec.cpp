/*
 * Runs one statement through libpq and turns its outcome into a QueryResult or an error. Exec
 * times the call, builds a report from the result and then decides: a failure is shown and
 * returned, a slow success is shown and still returned as a success. The connection is borrowed
 * and blocked for the length of the call.
 */
#include "platform/pg/exec.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <libpq-fe.h>

namespace platform::pg {
namespace {

// An empty statement counts as a success. Every status not listed, the COPY states included, is
// treated as a failure.
bool succeeded(const PGresult* r) {
    const ExecStatusType s = PQresultStatus(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_EMPTY_QUERY;
}

// libpq gives null for a field the error does not carry, and a std::string must not be built from
// null.
std::string field(const PGresult* r, int code) {
    const char* v = PQresultErrorField(r, code);
    return v != nullptr ? v : "";
}

// The server's own fields when it sent them; libpq's message when the failure is local.
std::string errorText(const PGresult* r, PGconn* conn) {
    const std::string code = r != nullptr ? field(r, PG_DIAG_SQLSTATE) : std::string();
    if (code.empty()) {
        std::string text = PQerrorMessage(conn);
        // libpq ends its messages with a newline, which would break the line the text is placed
        // in.
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text.empty() ? std::string("statement failed") : text;
    }
    return field(r, PG_DIAG_SEVERITY) + ": " + field(r, PG_DIAG_MESSAGE_PRIMARY) + " (SQLSTATE " +
           code + ")";
}

}  // namespace

error::Result<QueryResult> Exec(Conn& conn,
                                std::string_view sql,
                                std::span<const Param> params,
                                const std::source_location& where) {
    // PQexecParams reads up to a NUL, which a string_view does not promise to have.
    const std::string statement(sql);
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const Param& p : params) {
        // The pointers borrow from `params`, which must outlive the call. A null pointer is SQL
        // NULL; an empty string stays an empty string.
        values.push_back(p ? p->c_str() : nullptr);
    }
    const auto started = std::chrono::steady_clock::now();
    // Null types let the server infer them, null lengths and formats mean text arguments, and the
    // final 0 asks for text results.
    QueryResult result(PQexecParams(conn.get(),
                                    statement.c_str(),
                                    static_cast<int>(values.size()),
                                    nullptr,
                                    values.data(),
                                    nullptr,
                                    nullptr,
                                    0));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const PGresult* raw = result.raw();
    const bool ok = raw != nullptr && succeeded(raw);
    StatementReport report{
        elapsed, raw != nullptr ? result.affected() : std::nullopt, SqlWithArgs(sql, params)};
    if (!ok) {
        // Taken before the connection is used again, since libpq replaces its message with the
        // next operation.
        const std::string text = errorText(raw, conn.get());
        WriteDiagnostic(FormatStatementFailure(LocalNow(), where, text, report));
        return error::Fail(error::Error(kStatementError, text));
    }
    // Strictly greater: a statement of exactly 200 ms is not shown.
    if (elapsed > kSlowThreshold) {
        WriteDiagnostic(FormatSlowStatement(LocalNow(), where, report));
    }
    return result;
}

}  // namespace platform::pg
