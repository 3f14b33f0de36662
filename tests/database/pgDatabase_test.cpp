/*
 * Runs NewPgDatabase against a real PostgreSQL server and checks what it leaves in the schema, the
 * process log and standard output. The fixture gives each test a fresh database; start() opens the
 * store and gathers its result with both outputs, and columns() and keys() then read the schema
 * through a separate path, the sandbox. The cases cover an empty database, older tables to be
 * brought up, failed logins and the record operations.
 */
#include "database/pgDatabase.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/log_capture.hpp"
#include "tests/support/pg_sandbox.hpp"

namespace {

using sandbox::Row;
using Rows = std::vector<Row>;

// What one call of NewPgDatabase left behind.
struct Start {
    // Null when the opening failed. A failed schema change still gives a store and no error; it
    // shows only in `out`.
    std::unique_ptr<database::Database> store;
    platform::error::Error err;
    std::string out;               // standard output
    std::vector<std::string> log;  // messages of the process log, without prefix and feed
};

class PgDatabaseTest : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use `db` without
    // checking it.
    void SetUp() override {
        auto s = sandbox::Require();
        ASSERT_TRUE(s);
        settings = *s;
        db.emplace(settings);
    }

    // Opens a store and collects all it wrote. Every call also checks that the password it was
    // given appears in neither output, so each test that opens a store covers this too.
    Start start(const std::string& password,
                const std::string& dbname,
                std::uint16_t port,
                const std::string& user = "vesk") {
        Start result;
        {
            // Both captures end before the checks below run: GoogleTest prints failures to
            // standard output, and they would otherwise land in the text under test. GoogleTest
            // allows one stdout capture at a time, so each must be fetched before the next start.
            const test_support::LogCapture log;
            ::testing::internal::CaptureStdout();
            auto [store, err] = database::NewPgDatabase("localhost", user, password, dbname, port);
            result.out = ::testing::internal::GetCapturedStdout();
            result.store = std::move(store);
            result.err = err;
            for (std::string& message : log.messages()) {
                message.pop_back();  // the line feed
                result.log.push_back(std::move(message));
            }
        }
        for (const auto& line : result.log) {
            EXPECT_EQ(line.find(password), std::string::npos) << line;
        }
        EXPECT_EQ(result.out.find(password), std::string::npos) << result.out;
        return result;
    }
    // The usual case: the right password and the test's current database, as user "vesk".
    Start start() { return start(settings.password, db->name(), settings.port); }

    // One row per column as name, type and nullability, in table order. A column added later comes
    // last, so the order tells an added column from one that was there at creation.
    Rows columns() const {
        return db->run(
            "SELECT column_name::text, udt_name::text, is_nullable::text FROM "
            "information_schema.columns WHERE table_schema = 'public' AND table_name = "
            "'journals' ORDER BY ordinal_position");
    }
    // Constraints and indexes of the table, as "kind column" and "index definition".
    Rows keys() const {
        // Constraint rows start with the contype letter, "p" for a primary key. Sorting the joined
        // rows by their text gives a fixed order to compare with. The regclass cast fails if the
        // table does not exist, so this is for use after a start that found or made it.
        return db->run(
            "SELECT c.contype::text || ' ' || a.attname::text FROM pg_constraint c JOIN "
            "pg_attribute a "
            "ON a.attrelid = c.conrelid AND a.attnum = ANY(c.conkey) "
            "WHERE c.conrelid = 'public.journals'::regclass "
            "UNION ALL SELECT indexdef FROM pg_indexes WHERE tablename = 'journals' ORDER BY 1");
    }

    sandbox::Settings settings;
    // Optional because it can be built only once SetUp has the settings, and because a test with
    // several cases replaces it for each of them.
    std::optional<sandbox::FreshDatabase> db;
};

// The table as a start creates it in an empty database. Only date is NOT NULL, which follows from
// its being the primary key. The upgrade cases below pick single rows from here by index, so the
// order matters to them as well.
const Rows kCreatedColumns = {{"date", "date", "NO"},
                              {"thankful", "jsonb", "YES"},
                              {"looking_forward", "jsonb", "YES"},
                              {"been_great", "jsonb", "YES"},
                              {"do_better", "jsonb", "YES"},
                              {"journal", "text", "YES"}};
const Rows kCreatedKeys = {
    {"CREATE UNIQUE INDEX journals_pkey ON public.journals USING btree (date)"}, {"p date"}};

TEST_F(PgDatabaseTest, AnEmptyDatabaseGetsTheTableAndASecondStartChangesNothing) {
    const Start first = start();
    ASSERT_FALSE(first.err) << first.err.message();
    ASSERT_NE(first.store, nullptr);
    EXPECT_EQ(first.log, std::vector<std::string>{"Connected to database."});
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(columns(), kCreatedColumns);
    EXPECT_EQ(keys(), kCreatedKeys);

    // The first store is still open here, so the second start also works beside a live connection.
    const Start second = start();
    ASSERT_FALSE(second.err) << second.err.message();
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(columns(), kCreatedColumns);
    EXPECT_EQ(keys(), kCreatedKeys);
}

// Missing columns are added at the end, and unknown ones stay with their data. A varchar NOT NULL
// journal becomes nullable text, but json stays json: its text keeps the inner blanks of '[ "sun"
// ]', which jsonb would drop. A date of type text keeps its type, and no case gains a primary key
// it did not have, so a date column added later is nullable.
TEST_F(PgDatabaseTest, AnExistingTableIsBroughtUpWithoutLosingAnything) {
    const struct {
        const char* name;
        const char* setup;  // run as "vesk" in a fresh database
        Rows columns;
        Rows keys;
        const char* probe;  // a query over the data afterwards
        Rows data;
        const char* shown;  // expected within standard output; "" for nothing at all
    } cases[] = {
        {"without been_great",
         "CREATE TABLE journals (date date PRIMARY KEY, thankful jsonb, looking_forward jsonb, "
         "do_better jsonb, journal text)",
         {{"date", "date", "NO"},
          {"thankful", "jsonb", "YES"},
          {"looking_forward", "jsonb", "YES"},
          {"do_better", "jsonb", "YES"},
          {"journal", "text", "YES"},
          {"been_great", "jsonb", "YES"}},
         kCreatedKeys,
         "SELECT count(*) FROM journals",
         {{"0"}},
         ""},
        {"an extra column with data",
         "CREATE TABLE journals (date date PRIMARY KEY, thankful jsonb, looking_forward jsonb, "
         "been_great jsonb, do_better jsonb, journal text, mood int4);"
         "INSERT INTO journals (date, mood) VALUES ('2022-10-15', 7)",
         {kCreatedColumns[0],
          kCreatedColumns[1],
          kCreatedColumns[2],
          kCreatedColumns[3],
          kCreatedColumns[4],
          kCreatedColumns[5],
          {"mood", "int4", "YES"}},
         kCreatedKeys,
         "SELECT date::text, mood::text FROM journals",
         {{"2022-10-15", "7"}},
         ""},
        {"journal as varchar NOT NULL",
         "CREATE TABLE journals (date date PRIMARY KEY, thankful jsonb, looking_forward jsonb, "
         "been_great jsonb, do_better jsonb, journal varchar(40) NOT NULL);"
         "INSERT INTO journals (date, journal) VALUES ('2022-10-15', 'kept as it was')",
         kCreatedColumns,
         kCreatedKeys,
         "SELECT journal FROM journals",
         {{"kept as it was"}},
         ""},
        {"thankful as json",
         "CREATE TABLE journals (date date PRIMARY KEY, thankful json, looking_forward jsonb, "
         "been_great jsonb, do_better jsonb, journal text);"
         "INSERT INTO journals (date, thankful) VALUES ('2022-10-15', '[ \"sun\" ]')",
         {kCreatedColumns[0],
          {"thankful", "json", "YES"},
          kCreatedColumns[2],
          kCreatedColumns[3],
          kCreatedColumns[4],
          kCreatedColumns[5]},
         kCreatedKeys,
         "SELECT thankful::text FROM journals",
         {{"[ \"sun\" ]"}},
         ""},
        {"date of another type and no key",
         "CREATE TABLE journals (date text, thankful jsonb, looking_forward jsonb, "
         "been_great jsonb, do_better jsonb, journal text)",
         {{"date", "text", "YES"},
          kCreatedColumns[1],
          kCreatedColumns[2],
          kCreatedColumns[3],
          kCreatedColumns[4],
          kCreatedColumns[5]},
         {},
         "SELECT count(*) FROM journals",
         {{"0"}},
         ""},
        {"no date column",
         "CREATE TABLE journals (thankful jsonb)",
         {kCreatedColumns[1],
          {"date", "date", "YES"},
          kCreatedColumns[2],
          kCreatedColumns[3],
          kCreatedColumns[4],
          kCreatedColumns[5]},
         {},
         "SELECT count(*) FROM journals",
         {{"0"}},
         ""},
        {"thankful as text holding no JSON",
         "CREATE TABLE journals (date date PRIMARY KEY, thankful text, looking_forward text);"
         "INSERT INTO journals VALUES ('2022-10-15', 'not json', '[]')",
         {kCreatedColumns[0], {"thankful", "text", "YES"}, {"looking_forward", "text", "YES"}},
         kCreatedKeys,
         "SELECT thankful, looking_forward FROM journals",
         {{"not json", "[]"}},
         "ERROR: invalid input syntax for type json (SQLSTATE 22P02)"},
    };
    // In the last case 'not json' cannot become jsonb. The table then stays entirely as it was:
    // looking_forward keeps type text although its '[]' is valid JSON, and the missing columns are
    // not added. The start still succeeds and logs the connection, so the error on standard output
    // is the only sign.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the database of the previous case, so that no journals table is left for the
        // next setup to collide with.
        db.emplace(settings);
        db->run(c.setup, true);
        const Start s = start();
        ASSERT_FALSE(s.err) << s.err.message();
        EXPECT_NE(s.store, nullptr);
        EXPECT_EQ(s.log, std::vector<std::string>{"Connected to database."});
        EXPECT_EQ(columns(), c.columns);
        EXPECT_EQ(keys(), c.keys);
        EXPECT_EQ(db->run(c.probe), c.data);
        // An empty `shown` demands silence. Searching for "" would succeed in any output and check
        // nothing.
        if (*c.shown == '\0') {
            EXPECT_EQ(s.out, "");
        } else {
            EXPECT_NE(s.out.find(c.shown), std::string::npos) << s.out;
        }
    }
}

// PostgreSQL keeps views and tables in one namespace. The view is not taken for the table, so a
// CREATE TABLE is sent and fails with 42P07; the store opens regardless.
TEST_F(PgDatabaseTest, AViewNamedJournalsIsShownAsAFailedCreationAndTheStoreStillOpens) {
    db->run("CREATE VIEW journals AS SELECT 1 AS x", true);
    const Start s = start();
    ASSERT_FALSE(s.err) << s.err.message();
    EXPECT_NE(s.store, nullptr);
    EXPECT_EQ(s.log, std::vector<std::string>{"Connected to database."});
    EXPECT_NE(s.out.find("ERROR: relation \"journals\" already exists (SQLSTATE 42P07)"),
              std::string::npos)
        << s.out;
    // The failed statement is printed in full after its error, with no row count.
    EXPECT_NE(s.out.find("[rows:-]\033[0m CREATE TABLE \"journals\" (\"date\" date,\"thankful\" "
                         "JSONB,\"looking_forward\" JSONB,\"been_great\" JSONB,\"do_better\" "
                         "JSONB,\"journal\" text,PRIMARY KEY (\"date\"))\n"),
              std::string::npos)
        << s.out;
    // The view is still there and nothing has replaced it.
    EXPECT_EQ(db->run("SELECT table_type::text FROM information_schema.tables WHERE table_name = "
                      "'journals'"),
              Rows{{"VIEW"}});
}

TEST_F(PgDatabaseTest, AFailedOpeningIsLoggedAndShownAndReturnsNoStore) {
    const sandbox::RefusingPort closed;
    // The start of all three messages; each case adds its database name and the cause.
    const std::string who = "failed to connect to `host=localhost user=vesk database=";
    const struct {
        const char* name;
        std::string password;
        std::string dbname;
        std::uint16_t port;
        std::string error;  // the whole text, or its beginning for a dial error
    } cases[] = {
        {"no server listening",
         settings.password,
         db->name(),
         closed.port(),
         who + db->name() + "`: dial error (connection to server at "},
        {"wrong password",
         settings.password + "-wrong",
         db->name(),
         settings.port,
         who + db->name() +
             "`: server error (FATAL: password authentication failed for user \"vesk\" "
             "(SQLSTATE 28P01))"},
        {"missing database",
         settings.password,
         "no_such_database",
         settings.port,
         who + "no_such_database`: server error (FATAL: database \"no_such_database\" does not "
               "exist (SQLSTATE 3D000))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Start s = start(c.password, c.dbname, c.port);
        ASSERT_TRUE(s.err);
        EXPECT_EQ(s.store, nullptr);
        // One text has to turn up in three places: in the returned error, as the only log message,
        // and on standard output behind a fixed introduction. A dial error is compared by its
        // beginning, as the rest depends on the addresses tried and the system's wording.
        const std::string text(s.err.message());
        EXPECT_TRUE(text.starts_with(c.error)) << text;
        EXPECT_EQ(s.log, std::vector<std::string>{text});
        EXPECT_NE(s.out.find("failed to initialize database, got error " + text + "\n"),
                  std::string::npos)
            << s.out;
        EXPECT_NE(s.out.find("pgDatabase.cpp:"), std::string::npos) << s.out;
        // Stricter than the check in start() for the wrong password: that one looks for the text
        // ending in "-wrong", this one for the real password within it.
        EXPECT_EQ(s.out.find(settings.password), std::string::npos) << s.out;
    }
    // None of the failed openings created anything in the test's own database. pg_class lists
    // tables, views and indexes alike.
    EXPECT_EQ(db->run("SELECT count(*) FROM pg_class WHERE relname = 'journals'"), Rows{{"0"}});
}

TEST_F(PgDatabaseTest, APasswordWithBlankQuoteAndBackslashLogsIn) {
    // In a keyword=value connection string a blank ends an unquoted value, and quote and backslash
    // need escaping. Put in as it is, this password would break the string or bring in a host
    // setting of its own. The doubled backslash is a single one in the password.
    const std::string password = "a b'c\\d host=elsewhere";
    const sandbox::ScopedRole role(settings, password);
    // Declared before the database, so it is destroyed after it: PostgreSQL does not drop a role
    // that still owns a database.
    const sandbox::FreshDatabase own(settings, role.name());
    const Start s = start(password, own.name(), settings.port, role.name());
    ASSERT_FALSE(s.err) << s.err.message();
    EXPECT_EQ(s.log, std::vector<std::string>{"Connected to database."});
    // Six columns, as in kCreatedColumns: the new role could create the table as well as log in.
    EXPECT_EQ(own.run("SELECT count(*) FROM information_schema.columns WHERE table_name = "
                      "'journals'"),
              Rows{{"6"}});
}

// Writing and reading both report success, yet nothing is stored: the read right after the write,
// for the same date, gives an empty record, and the table has no rows.
TEST_F(PgDatabaseTest, RecordOperationsLeaveTheTableAlone) {
    const Start s = start();
    ASSERT_NE(s.store, nullptr) << s.err.message();
    database::models::Journal journal;
    journal.Date = platform::time::Time{
        std::chrono::sys_days{std::chrono::year{2022} / std::chrono::October / 15},
        std::chrono::hours{2}};
    journal.Thankful = database::models::JSON::FromText(R"(["sun"])");
    journal.Journal = "a day";
    EXPECT_FALSE(s.store->WriteJournalEntry(journal));
    const auto [read, err] = s.store->GetJournalEntryForDate(journal.Date);
    EXPECT_FALSE(err);
    // Equal to a default Journal, so not even the date asked for is filled in.
    EXPECT_EQ(read, database::models::Journal{});
    EXPECT_EQ(db->run("SELECT count(*) FROM journals"), Rows{{"0"}});
}

}  // namespace
