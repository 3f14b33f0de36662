/*
 * Compares a table in the database with its definition and issues the DDL that closes the gap.
 * Migrate leases one connection, asks the catalog whether the table exists, and then either
 * creates it whole or reads its columns and aligns them one by one. No transaction is opened here,
 * so changes made before a failure stay; a later run reads the catalog afresh and goes on from
 * there.
 */
#include "platform/pg/migrator.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "platform/pg/exec.hpp"
#include "platform/pg/pool.hpp"
#include "platform/pg/quote.hpp"

namespace platform::pg {
namespace {

// CURRENT_SCHEMA() is also where an unqualified CREATE TABLE puts its table, so the check and the
// creation look at the same place.
constexpr std::string_view kTableExists =
    "SELECT count(*) FROM information_schema.tables WHERE table_schema = CURRENT_SCHEMA() "
    "AND table_name = $1 AND table_type = 'BASE TABLE'";
constexpr std::string_view kTableColumns =
    "SELECT column_name, udt_name, is_nullable FROM information_schema.columns "
    "WHERE table_schema = CURRENT_SCHEMA() AND table_name = $1";

struct StoredColumn {
    std::string udtName;
    bool nullable = true;
};

// A failing lookup counts as absent: creation is then tried and reports the real trouble.
bool tableExists(Conn& conn, const TableDef& def, const std::source_location& where) {
    const Param params[] = {def.name};
    auto found = Exec(conn, kTableExists, params, where);
    // count(*) gives one row holding a number as text, so existence is a comparison with "0".
    return found && found->rows() == 1 && found->get(0, 0) != std::nullopt &&
           *found->get(0, 0) != "0";
}

error::Error createTable(Conn& conn, const TableDef& def, const std::source_location& where) {
    // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on "literal" + string&&.
    std::string sql = "CREATE TABLE ";
    sql.append(QuoteIdent(def.name)).append(" (");
    std::string keys;
    // Columns `id` (int8, key) and `name` (text) of table `t` give: CREATE TABLE "t" ("id"
    // int8,"name" text,PRIMARY KEY ("id")). Several key columns form one composite key in
    // definition order.
    for (const ColumnDef& c : def.columns) {
        sql.append(QuoteIdent(c.name)).append(" ").append(c.type).append(",");
        if (c.primaryKey) {
            keys.append(keys.empty() ? "" : ",").append(QuoteIdent(c.name));
        }
    }
    // Each column leaves a comma behind it. The key clause needs that comma; without a key it has
    // to go before the closing bracket.
    if (keys.empty()) {
        sql.pop_back();
    } else {
        sql += "PRIMARY KEY (" + keys + ")";
    }
    sql += ")";
    auto done = Exec(conn, sql, {}, where);
    // An empty Error stands for success.
    return done ? error::Error() : done.error();
}

error::Result<std::map<std::string, StoredColumn>> storedColumns(
    Conn& conn, const TableDef& def, const std::source_location& where) {
    const Param params[] = {def.name};
    auto found = Exec(conn, kTableColumns, params, where);
    if (!found) {
        return error::Fail(found.error());
    }
    std::map<std::string, StoredColumn> columns;
    for (int row = 0; row < found->rows(); ++row) {
        // A missing nullability is read as "YES", so it never leads to a DROP NOT NULL.
        columns[std::string(found->get(row, 0).value_or(""))] =
            StoredColumn{std::string(found->get(row, 1).value_or("")),
                         found->get(row, 2).value_or("YES") == "YES"};
    }
    return columns;
}

// One column of an existing table, up to its definition.
error::Error alignColumn(Conn& conn,
                         const TableDef& def,
                         const ColumnDef& column,
                         const std::optional<StoredColumn>& stored,
                         const std::source_location& where) {
    const std::string table = "ALTER TABLE " + QuoteIdent(def.name);
    const std::string name = QuoteIdent(column.name);
    std::vector<std::string> statements;
    if (!stored) {
        statements.push_back(table + " ADD " + name + " " + column.type);
    } else if (!column.primaryKey && !SameType(stored->udtName, column.type)) {
        // USING spells out the cast, because PostgreSQL refuses a type change that has no implicit
        // or assignment cast, such as text to int4. A stored value that cannot be cast makes the
        // statement fail.
        statements.push_back(table + " ALTER COLUMN " + name + " TYPE " + column.type + " USING " +
                             name + "::" + column.type);
        if (!stored->nullable) {
            statements.push_back(table + " ALTER COLUMN " + name + " DROP NOT NULL");
        }
    }
    // Runs in order and stops at the first failure, so NOT NULL is kept when the type change did
    // not go through.
    for (const std::string& sql : statements) {
        if (auto done = Exec(conn, sql, {}, where); !done) {
            return done.error();
        }
    }
    return {};
}

}  // namespace

std::string QuoteIdent(std::string_view name) {
    return Quoted(name, '"');
}

// Compares type names by prefix, so "varchar" matches "VARCHAR(50)" and a differing length causes
// no change. Aliases are not resolved: "int4" does not match "INTEGER", and such a column is
// converted.
bool SameType(std::string_view udtName, std::string_view expectedType) {
    std::string expected(expectedType);
    // The unsigned char parameter matters: tolower is undefined for negative values.
    std::transform(expected.begin(), expected.end(), expected.begin(), [](unsigned char c) {
        return static_cast<char>(std::tolower(c));
    });
    // An empty name is a prefix of everything and would match any type, so it is ruled out first.
    return !udtName.empty() && expected.starts_with(udtName);
}

error::Error Migrate(Pool& pool, const TableDef& def, const std::source_location& where) {
    auto lease = pool.acquire();
    if (!lease) {
        return lease.error();
    }
    // This reference is good only while `lease` lives, which is until Migrate returns.
    Conn& conn = **lease;
    if (!tableExists(conn, def, where)) {
        return createTable(conn, def, where);
    }
    auto stored = storedColumns(conn, def, where);
    if (!stored) {
        return stored.error();
    }
    // Walks the definition, not the table: columns that only the table has are never looked at and
    // stay.
    for (const ColumnDef& column : def.columns) {
        const auto it = stored->find(column.name);
        std::optional<StoredColumn> current;
        if (it != stored->end()) {
            current = it->second;
        }
        // An Error tests true when it holds a failure; the remaining columns are then left alone.
        if (auto err = alignColumn(conn, def, column, current, where)) {
            return err;
        }
    }
    return {};
}

}  // namespace platform::pg
