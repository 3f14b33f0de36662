/*
 * Tests the program from outside: each test starts it as a child process, sends HTTP requests to
 * port 8080, and judges it by its answers, its output, its exit status and what is left in
 * PostgreSQL. The fixture checks the ports before each test and offers start for runs that are
 * expected to fail or be interrupted, and startServing for runs that must reach the listening
 * state. The tests share one sandbox database and one fixed port, so they cannot run side by side,
 * and a test that stops PostgreSQL or changes the role's password has to undo that.
 */
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "tests/support/http_client.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::ChildProcess;
using test_support::Answer;
using test_support::Client;

constexpr unsigned short kApiPort = 8080;
constexpr auto kStartTimeout = 20s;

// An unset and an empty variable count alike. The failure is recorded without stopping the caller,
// which goes on with an empty string.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') {
        ADD_FAILURE() << name << " is not set: run the tests through scripts/test";
        return {};
    }
    return v;
}

// Runs `statement` as the role vesk on the sandbox; returns the first value of the result.
std::string query(const std::string& statement) {
    const std::string conninfo = "host=127.0.0.1 port=" + env("VESK_TEST_PG_PORT") +
                                 " user=vesk dbname=vesk password='" +
                                 env("VESK_TEST_PG_PASSWORD") + "'";
    // The connection is declared before the result, so the result is cleared first and the
    // connection closed after it on each way out.
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(conninfo.c_str()), &PQfinish);
    EXPECT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn.get(), statement.c_str()),
                                                      &PQclear);
    const auto status = PQresultStatus(res.get());
    EXPECT_TRUE(status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
        << PQerrorMessage(conn.get());
    // Only row 0, column 0 is read, as text: a count comes back as "6", not as a number. The
    // return copies it into a string before the result is cleared.
    if (status == PGRES_TUPLES_OK && PQntuples(res.get()) > 0) {
        return PQgetvalue(res.get(), 0, 0);
    }
    return {};
}

// Runs `statement` as the superuser, over the sandbox's own Unix socket (inside its data
// folder, where the local superuser is trusted).
void superuserExec(const std::string& statement) {
    const std::string port = env("VESK_TEST_PG_PORT");
    const std::string data = env("VESK_TEST_PG_DATA");
    // The two arrays run in parallel and end at the null keyword. Passing values separately spares
    // the data path the quoting that a connection string would need.
    const char* keywords[] = {"host", "port", "user", "dbname", nullptr};
    const char* values[] = {data.c_str(), port.c_str(), "postgres", "postgres", nullptr};
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdbParams(keywords, values, 0),
                                                      &PQfinish);
    // A fatal assertion returns from this function only; the calling code carries on with the
    // failure recorded.
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn.get(), statement.c_str()),
                                                      &PQclear);
    // Takes commands only: a statement that returns rows ends in PGRES_TUPLES_OK and would fail
    // here.
    ASSERT_EQ(PQresultStatus(res.get()), PGRES_COMMAND_OK) << PQerrorMessage(conn.get());
}

// Gives the role vesk `password` for the life of the object, then the sandbox's own again.
class ScopedVeskPassword {
  public:
    explicit ScopedVeskPassword(const std::string& password) { set(password); }
    ~ScopedVeskPassword() { set(env("VESK_TEST_PG_PASSWORD")); }
    ScopedVeskPassword(const ScopedVeskPassword&) = delete;
    ScopedVeskPassword& operator=(const ScopedVeskPassword&) = delete;

  private:
    // Builds the SQL literal by doubling each quote, because ALTER ROLE takes no bound parameters:
    // a'b becomes 'a''b', the last quote being added in the call below.
    static void set(const std::string& password) {
        std::string literal = "'";
        for (const char c : password) {
            literal += c;
            if (c == '\'') {
                literal += c;  // standard strings: a backslash is an ordinary character
            }
        }
        superuserExec("ALTER ROLE vesk PASSWORD " + literal + "'");
    }
};

// Holds no state of its own: the child belongs to the test through the returned pointer, so it
// must be kept in a variable for as long as the program is needed.
class VeskBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to talk to
        // a foreign server on port 8080.
        ASSERT_EQ(env("VESK_TEST_PG_PORT"), "15432") << "the program's database port is fixed";
        ASSERT_FALSE(Client(kApiPort).connected()) << "port 8080 is taken by another program";
    }

    // The program, once it has logged "Starting server." and its port accepts connections.
    std::unique_ptr<ChildProcess> startServing(const std::string& password) {
        auto program = start(&password);
        waitServing(*program);
        return program;
    }

    // The program with the sandbox's password, or `password` when given.
    std::unique_ptr<ChildProcess> start(const std::string* password = nullptr) {
        // The child gets a copy of this process's environment with two changes, so the test
        // process itself keeps its own variables.
        auto environment = e2e::CurrentEnvironment();
        environment.erase("PGPASSWORD");
        // The null pointer, not an empty string, selects the sandbox's password; an empty password
        // can therefore be passed on as such.
        environment["VESK_DB_PASSWORD"] = password ? *password : env("VESK_TEST_PG_PASSWORD");
        return std::make_unique<ChildProcess>(env("VESK_TEST_BINARY"), environment);
    }

    // The program, once it has logged "Starting server." and its port accepts connections:
    // the line comes just before the port is opened.
    std::unique_ptr<ChildProcess> startServing() {
        auto program = start();
        waitServing(*program);
        return program;
    }

    static void waitServing(ChildProcess& program) {
        EXPECT_TRUE(program.waitForStderr("Starting server.\n", kStartTimeout)) << program.err();
        // The log line comes before the port opens, so seeing it is not enough. This second wait
        // has a full limit of its own and tries a new connection about every 10 ms.
        const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
        while (!Client(kApiPort).connected() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
    }

    static void sandbox(const char* command) {
        // Single quotes keep paths with spaces whole in the shell; the command word and the port
        // go in bare.
        const std::string line = "'" + env("VESK_TEST_PG_SANDBOX") + "' " + command + " '" +
                                 env("VESK_TEST_PG_DATA") + "' " + env("VESK_TEST_PG_PORT");
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    }
};

Answer roundTrip(const std::string& request) {
    Client client(kApiPort);
    EXPECT_TRUE(client.connected());
    client.send(request);
    auto answer = client.read();
    EXPECT_TRUE(answer.has_value()) << request;
    // With no answer the failure is already recorded, and the default Answer lets the caller's own
    // checks run instead of reading an empty optional.
    return answer.value_or(Answer{});
}

std::string post(const std::string& path, const std::string& body) {
    // Content-Length is taken from the body in bytes, so "{}" gives 2 and an empty body gives 0.
    return "POST " + path +
           " HTTP/1.1\r\nHost: localhost\r\nOrigin: http://example.test\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A read, a write and a refused write, each checked; returns every answer's headers and body.
std::string expectServes() {
    const struct {
        std::string request;
        int status;
        std::string body;
    } cases[] = {
        {"GET /api/v1/journal/entry/2020-02-29 HTTP/1.1\r\nHost: x\r\n\r\n",
         501,
         "\"GetJournalEntryForDate method not implemented\"\n"},
        {post("/api/v1/journal/entry/2020-02-29", R"({"date":"2020-02-29","journal":"x"})"),
         501,
         "\"WriteJournalEntryForDate method not implemented\"\n"},
        {post("/api/v1/journal/entry/2020-02-29", "{}"),
         422,
         "\"required field 'date' is zero value.\"\n"},
    };
    // Collected so that a caller can search the complete answers for text that must not appear, as
    // the password test does.
    std::string seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const auto answer = roundTrip(c.request);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
        seen += answer.head + answer.body;
    }
    return seen;
}

TEST_F(VeskBackend, ConnectsMigratesAndServesTheThreeOperations) {
    // Starting without the table makes the migration build it from nothing; the count of 6 columns
    // below depends on that.
    query("DROP TABLE IF EXISTS journals");
    auto program = startServing();
    const auto connected = program->err().find("Connected to database.\n");
    ASSERT_NE(connected, std::string::npos);
    // Positions in the same stderr text show the order: the database connection is logged before
    // the server starts.
    EXPECT_LT(connected, program->err().find("Starting server.\n"));
    EXPECT_EQ(
        query("SELECT count(*) FROM information_schema.columns WHERE table_name = 'journals'"),
        "6");

    const struct {
        std::string request;
        int status;
        std::string body;
    } cases[] = {
        {"GET /api/v1/journal/entry/2020-02-29 HTTP/1.1\r\nHost: x\r\nOrigin: http://a\r\n\r\n",
         501,
         "\"GetJournalEntryForDate method not implemented\"\n"},
        {"DELETE /api/v1/journal/entry/2020-02-29 HTTP/1.1\r\nHost: x\r\nOrigin: http://a\r\n\r\n",
         501,
         "\"DeleteJournalEntryForDate method not implemented\"\n"},
        {post("/api/v1/journal/entry/2020-02-29", R"({"date":"2020-02-29","thankful":["sun"]})"),
         501,
         "\"WriteJournalEntryForDate method not implemented\"\n"},
        {post("/api/v1/journal/entry/2020-02-29", ""), 400, "\"EOF\"\n"},
        {post("/api/v1/journal/entry/2020-02-29", "<x>"),
         400,
         "\"invalid character '\\u003c' looking for beginning of value\"\n"},
        {post("/api/v1/journal/entry/2020-02-29", "{}"),
         422,
         "\"required field 'date' is zero value.\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const auto answer = roundTrip(c.request);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
        EXPECT_EQ(answer.header("Content-Type"), "application/json; charset=UTF-8");
        EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
    }
    EXPECT_EQ(roundTrip("GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n").status, 404);
    EXPECT_EQ(query("SELECT count(*) FROM journals"), "0") << "writes keep nothing";

    // The log comes from another process through a pipe, so the text is awaited for up to 5 s
    // instead of looked up once.
    EXPECT_TRUE(program->waitForStderr(
        " POST /api/v1/journal/entry/2020-02-29 WriteJournalEntryForDate ", 5s));
    EXPECT_EQ(program->err().find("Could not parse date"), std::string::npos)
        << "a valid date is not logged";
}

TEST_F(VeskBackend, LogsADateItCannotParseWithControlCharactersEscaped) {
    auto program = startServing();
    // In the raw string \n is a JSON escape, which the program decodes to a real line break.
    // Written out as it is, the rest of the date would begin a new line and look like a log record
    // of its own.
    const auto answer =
        roundTrip(post("/api/v1/journal/entry/x", R"({"date":"2023-02-30\n2020/01/01 forged"})"));
    // The date is not empty, so it passes the required-field check; failing to parse it is logged
    // but does not change the answer.
    EXPECT_EQ(answer.status, 501);
    EXPECT_TRUE(program->waitForStderr(
        "[ERROR] Could not parse date `2023-02-30\\n2020/01/01 forged`\n", 5s))
        << program->err();
}

TEST_F(VeskBackend, AnswersOnEveryLocalAddressAndSurvivesAnOversizedHeader) {
    auto program = startServing();

    const std::string get = "GET /api/v1/journal/entry/2020-02-29 HTTP/1.1\r\nHost: x\r\n\r\n";
    EXPECT_EQ(roundTrip(get).status, 501);
    if (Client v6(kApiPort, "::1"); v6.connected()) {
        v6.send(get);
        const auto answer = v6.read();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status, 501);
    }  // else no IPv6 loopback on this machine: nothing to check there

    Client big(kApiPort);
    // One field of 2 * 1024 * 1024 = 2097152 bytes, which the server is expected to refuse with
    // 431 and a closed connection.
    big.send("GET /api/v1/journal/entry/2020-02-29 HTTP/1.1\r\nHost: x\r\nX-Big: " +
             std::string(2 * 1024 * 1024, 'a') + "\r\n\r\n");
    const auto answer = big.read();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 431);
    EXPECT_EQ(answer->header("Connection"), "close");
    EXPECT_TRUE(big.closedByServer());
    // A new connection is needed here, since the server has closed the one that carried the large
    // header.
    EXPECT_EQ(roundTrip(get).status, 501) << "the process goes on serving";
}

TEST_F(VeskBackend, ExitsWithStatusOneWhenPostgresIsDown) {
    sandbox("stop");
    auto program = start();
    const auto status = program->waitExit(kStartTimeout);
    // PostgreSQL is brought back before the first assertion, as a failed ASSERT leaves the test at
    // once and later tests need the database.
    sandbox("start");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    const std::string err = program->err();
    EXPECT_NE(err.find("failed to connect to `host=localhost user=vesk database=vesk`: dial error"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("Connected to database."), std::string::npos);
    EXPECT_EQ(err.find("Starting server."), std::string::npos);
}

TEST_F(VeskBackend, ExitsOnAWrongPasswordWithoutShowingIt) {
    // The quote, the backslash and the host= part would change the target if the password were
    // pasted into a connection string.
    const std::string wrong = "not it' host=elsewhere \\ x";
    auto program = start(&wrong);
    const auto status = program->waitExit(kStartTimeout);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    const std::string err = program->err();
    // This error is sent by the server, so the login did reach the sandbox and was not led to
    // another host by the password.
    EXPECT_NE(err.find("server error (FATAL: password authentication failed for user \"vesk\" "
                       "(SQLSTATE 28P01))"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("Starting server."), std::string::npos);
    // Searching for the first few characters also catches output that shows only part of the
    // password.
    EXPECT_EQ(err.find("not it"), std::string::npos);
    EXPECT_EQ(program->out().find("not it"), std::string::npos);
}

TEST_F(VeskBackend, ExitsAfterMigratingWhenPort8080IsTaken) {
    // The table is removed first so that finding it at the end proves that this run migrated
    // before it tried the port.
    query("DROP TABLE IF EXISTS journals");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // Connections of earlier tests may linger in TIME_WAIT on 8080; a live listener still
    // keeps the program from binding, which is what this test needs.
    const int reuse = 1;
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kApiPort);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 16), 0);

    auto program = start();
    // The listener stays open until the program has exited, and is closed before the assertions so
    // that the port is free again even if one fails.
    const auto status = program->waitExit(kStartTimeout);
    ::close(fd);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    const std::string err = program->err();
    const auto starting = err.find("Starting server.\n");
    ASSERT_NE(starting, std::string::npos) << err;
    // The search begins at the start message, so the bind error counts only if it comes after it.
    EXPECT_NE(err.find("listen tcp :8080: bind: address already in use\n", starting),
              std::string::npos)
        << err;
    EXPECT_EQ(query("SELECT count(*) FROM information_schema.tables WHERE table_name = 'journals'"),
              "1");
}

// Nothing on the request path touches the database, so losing it after start changes nothing.
TEST_F(VeskBackend, KeepsServingWhenPostgresStopsAfterStart) {
    auto program = startServing();
    expectServes();
    sandbox("stop");
    {
        SCOPED_TRACE("PostgreSQL stopped");
        expectServes();
    }
    sandbox("start");
    expectServes();
    // A wait of 0 ms only asks whether the program has ended; no status means that it is still
    // running.
    EXPECT_FALSE(program->waitExit(0ms).has_value()) << program->err();
    EXPECT_EQ(program->out(), "") << "no statement ran, so none failed";
}

// The conversion of `thankful` from text to JSONB over many rows takes seconds, long enough
// to stop PostgreSQL while it runs: the statement fails, the failure is shown, the program
// serves anyway.
TEST_F(VeskBackend, ServesWhenPostgresStopsDuringTheMigration) {
    query("DROP TABLE IF EXISTS journals");
    query("CREATE TABLE journals (date date, thankful text)");
    // Each value is a valid JSON array, for i = 7 the text ["xx...x7"] with 200 x's, so the cast
    // has no bad data to fail on and only the stop can break it.
    query(
        "INSERT INTO journals SELECT DATE '2000-01-01' + i, '[\"' || repeat('x', 200) || i || "
        "'\"]' FROM generate_series(1, 1000000) AS i");
    const std::string converting = "ALTER TABLE \"journals\" ALTER COLUMN \"thankful\" TYPE JSONB";
    // Plain start, because startServing would return only after the migration, when there is no
    // conversion left to interrupt.
    auto program = start();
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    std::string running = "0";
    while (running == "0" && std::chrono::steady_clock::now() < deadline) {
        // The pattern is tied to the beginning of the statement. This query is active too and
        // contains the same words, but it begins with SELECT and so does not count itself.
        running = query(
            "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND "
            "query LIKE 'ALTER TABLE \"journals\" ALTER COLUMN \"thankful\"%'");
        std::this_thread::sleep_for(5ms);
    }
    // Also ends the test when the time ran out with "0" or when a failed query gave an empty
    // string.
    ASSERT_EQ(running, "1") << "the conversion was not seen running\n" << program->out();
    sandbox("stop");
    // Checked while PostgreSQL is still down, so the program must have reached its port without
    // the database.
    waitServing(*program);
    sandbox("start");
    expectServes();
    const std::string out = program->out();
    EXPECT_NE(out.find(converting + " USING \"thankful\"::JSONB"), std::string::npos) << out;
    EXPECT_EQ(query("SELECT data_type FROM information_schema.columns WHERE table_name = "
                    "'journals' AND column_name = 'thankful'"),
              "text")
        << "the failed conversion left the column as it was";
    // Only date and thankful from the table made above are there, against the 6 columns of a
    // finished migration.
    EXPECT_EQ(query("SELECT count(*) FROM information_schema.columns WHERE table_name = "
                    "'journals'"),
              "2")
        << "the columns after it were not visited";
    query("DROP TABLE journals");
}

// A password that would break a connection string written carelessly: it must still log in,
// and show in no output or answer.
TEST_F(VeskBackend, LogsInWithAHostilePasswordAndShowsItNowhere) {
    // After the C++ escapes the value holds a space, both kinds of quote, a backslash, and host=
    // and port= parts.
    const std::string password = "pa ss' \"q\" \\ host=elsewhere.invalid port=1 \\'x";
    std::string out;
    std::string err;
    std::string answers;
    {
        // The role must have the new password before the program starts. The block ends with the
        // program destroyed first and the old password restored after it, so the texts are copied
        // to the outer strings before that.
        ScopedVeskPassword scoped(password);
        auto program = startServing(password);
        answers = expectServes();
        program->kill();
        out = program->out();
        err = program->err();
    }
    EXPECT_NE(err.find("Connected to database.\n"), std::string::npos) << err;
    EXPECT_EQ(query("SELECT 1"), "1") << "the sandbox's own password is back";
    // The pieces are searched for as well as the whole, so a password that was cut short or
    // escaped on its way out is still found.
    for (const std::string& piece : {password,
                                     std::string("pa ss"),
                                     std::string("elsewhere"),
                                     std::string("\"q\""),
                                     std::string("\\'x")}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(out.find(piece), std::string::npos) << out;
        EXPECT_EQ(err.find(piece), std::string::npos) << err;
        EXPECT_EQ(answers.find(piece), std::string::npos) << answers;
    }
}

}  // namespace
