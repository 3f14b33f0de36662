/*
 * Checks how a table definition is brought into a PostgreSQL database: type names are compared,
 * identifiers are quoted, and the table is created or altered to fit. The database tests get a
 * database of their own, run the migration through a pool, and then read the system catalogs to
 * see what really changed. A migration result that tests false means success.
 */
#include "platform/pg/migrator.hpp"

#include <gtest/gtest.h>

#include "platform/pg/conninfo.hpp"
#include "platform/pg/exec.hpp"
#include "platform/pg/pool.hpp"
#include "tests/support/pg_sandbox.hpp"

namespace {

using platform::pg::ColumnDef;
using platform::pg::SameType;
using platform::pg::TableDef;

// The stored name only has to be a prefix of the lower-cased expected one, so stored json passes
// for JSONB, since "jsonb" begins with "json". An empty stored name is a prefix of everything, yet
// it must not count as the same type.
TEST(SameType, ExpectedNameInLowerCaseBeginsWithTheStoredName) {
    const struct {
        const char* stored;
        const char* expected;
        bool same;
    } cases[] = {
        {"jsonb", "JSONB", true},
        {"json", "JSONB", true},
        {"text", "text", true},
        {"varchar", "text", false},
        {"int4", "int8", false},
        {"int8", "INT8", true},
        {"text", "JSONB", false},
        {"", "text", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " vs " + c.expected);
        EXPECT_EQ(SameType(c.stored, c.expected), c.same);
    }
}

TEST(QuoteIdent, DoublesInnerQuotes) {
    EXPECT_EQ(platform::pg::QuoteIdent("date"), "\"date\"");
    EXPECT_EQ(platform::pg::QuoteIdent("a\"b c"), "\"a\"\"b c\"");
}

class MigratorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto s = sandbox::Require();
        ASSERT_TRUE(s);
        // The database must exist before the pool is opened, because the connection string uses
        // its name.
        db.emplace(*s);
        auto opened = platform::pg::Open(
            platform::pg::BuildConnInfo({"localhost", "vesk", s->password, db->name(), s->port}));
        ASSERT_TRUE(opened) << opened.error().message();
        pool = std::move(*opened);
    }
    // Drops the pool while the database object is still there; by default PostgreSQL refuses to
    // drop a database that has open sessions.
    void TearDown() override { pool.reset(); }

    // The table name is pasted into a single-quoted literal, so it may hold double quotes, as
    // kOdd's does, but not a single quote.
    std::vector<sandbox::Row> columns(const std::string& table) const {
        return db->run(
            "SELECT column_name, udt_name, is_nullable FROM information_schema.columns "
            "WHERE table_schema = 'public' AND table_name = '" +
            table + "' ORDER BY ordinal_position");
    }
    // Gives one row for each pair of constraint and column, so a composite key yields several
    // rows. They are sorted by constraint type and column name, not by position in the key.
    std::vector<sandbox::Row> keys(const std::string& table) const {
        return db->run(
            "SELECT c.contype::text, a.attname::text FROM pg_constraint c JOIN pg_attribute a "
            "ON a.attrelid = c.conrelid AND a.attnum = ANY(c.conkey) "
            "WHERE c.conrelid = (SELECT oid FROM pg_class WHERE relname = '" +
            table + "') ORDER BY 1, 2");
    }

    std::optional<sandbox::FreshDatabase> db;
    std::unique_ptr<platform::pg::Pool> pool;
};

// Column and table names that need quoting, and a composite key.
const TableDef kOdd{"odd \"names\"",
                    {{"Key", "int8", true}, {"part", "text", true}, {"select", "JSONB"}}};

TEST_F(MigratorTest, CreatesTheTableWithQuotedNamesAndATableLevelKeyThenChangesNothing) {
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(platform::pg::Migrate(*pool, kOdd));
    const auto created = columns(kOdd.name);
    const auto createdKeys = keys(kOdd.name);
    // The second run meets the table it has just made. Stored jsonb has to be accepted for the
    // JSONB of the definition, and nothing may be altered or printed.
    EXPECT_FALSE(platform::pg::Migrate(*pool, kOdd));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    // The key columns come out as not nullable because a primary key implies it; the third column
    // stays nullable.
    const std::vector<sandbox::Row> expected = {
        {"Key", "int8", "NO"}, {"part", "text", "NO"}, {"select", "jsonb", "YES"}};
    EXPECT_EQ(created, expected);
    const std::vector<sandbox::Row> expectedKeys = {{"p", "Key"}, {"p", "part"}};
    EXPECT_EQ(createdKeys, expectedKeys);
    EXPECT_EQ(columns(kOdd.name), created);
    EXPECT_EQ(keys(kOdd.name), createdKeys);
}

TEST_F(MigratorTest, TheFirstFailingStatementEndsTheMigration) {
    db->run("CREATE TABLE t (a text, c int4)", true);
    db->run("INSERT INTO t VALUES ('not a number', 1)", true);
    // Each column needs a different step: a must change from text to int8, b is missing, and c
    // must widen from int4. The stored text cannot be cast, so the step for a fails.
    const TableDef def{"t", {{"a", "int8"}, {"b", "text"}, {"c", "int8"}}};
    ::testing::internal::CaptureStdout();
    const auto err = platform::pg::Migrate(*pool, def);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.is(platform::pg::kStatementError));
    EXPECT_EQ(err.message(),
              "ERROR: invalid input syntax for type bigint: \"not a number\" (SQLSTATE 22P02)");
    EXPECT_NE(out.find("ALTER TABLE \"t\" ALTER COLUMN \"a\" TYPE int8 USING \"a\"::int8"),
              std::string::npos)
        << out;
    // No b was added and c is still int4, which shows that the steps after the failure did not
    // run.
    const std::vector<sandbox::Row> unchanged = {{"a", "text", "YES"}, {"c", "int4", "YES"}};
    EXPECT_EQ(columns("t"), unchanged);
}

}  // namespace
