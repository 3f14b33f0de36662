/*
 * Runs the real program as a child process and checks it from outside, over HTTP on kApiPort and
 * by SQL on the test database. SetUp checks the fixed ports first, start launches the binary, and
 * waitServing holds the test until the port accepts connections, after which RoundTrip can send
 * requests. Ports, passwords and the binary's path come from VESK_TEST_ environment variables.
 */
#include "tests/e2e/backend.hpp"

#include <cstdlib>
#include <thread>

#include <libpq-fe.h>

#include "tests/support/env.hpp"
#include "tests/support/pg_sandbox.hpp"

namespace e2e {

using test_support::ChildProcess;
using test_support::Env;

// Opens a connection of its own for each call, so it sees only committed data. Gives the first
// column of the first row as text; no rows, a plain command and an SQL NULL all give an empty
// string.
std::string Query(const std::string& statement) {
    const std::string conninfo = "host=127.0.0.1 port=" + Env("VESK_TEST_PG_PORT") +
                                 " user=vesk dbname=vesk password='" +
                                 Env("VESK_TEST_PG_PASSWORD") + "'";
    // PQconnectdb returns an object even when connecting fails, which is what PQerrorMessage
    // reads. Declared before the result, so the result is cleared first.
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(conninfo.c_str()), &PQfinish);
    EXPECT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn.get(), statement.c_str()),
                                                      &PQclear);
    const auto status = PQresultStatus(res.get());
    EXPECT_TRUE(status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
        << PQerrorMessage(conn.get());
    if (status == PGRES_TUPLES_OK && PQntuples(res.get()) > 0) {
        return PQgetvalue(res.get(), 0, 0);
    }
    return {};
}

namespace {

// Sets the role's password as a string literal, as the superuser.
void setVeskPassword(const std::string& password) {
    if (const auto settings = sandbox::Require()) {
        sandbox::Run(
            *settings, "postgres", "ALTER ROLE vesk PASSWORD " + sandbox::Literal(password));
    }
}

}  // namespace

ScopedVeskPassword::ScopedVeskPassword(const std::string& password) {
    setVeskPassword(password);
}

// Puts back the environment's password, not the one found at construction, so an inner scope's end
// also undoes an outer one.
ScopedVeskPassword::~ScopedVeskPassword() {
    setVeskPassword(Env("VESK_TEST_PG_PASSWORD"));
}

void VeskBackend::SetUp() {
    ASSERT_EQ(Env("VESK_TEST_PG_PORT"), "15432") << "the program's database port is fixed";
    ASSERT_FALSE(test_support::Client(kApiPort).connected())
        << "port 8080 is taken by another program";
}

std::unique_ptr<ChildProcess> VeskBackend::start(const std::string* password,
                                                 const std::vector<std::string>& wrapper) {
    auto environment = test_support::CurrentEnvironment();
    // libpq falls back to PGPASSWORD, which could hide a wrong VESK_DB_PASSWORD.
    environment.erase("PGPASSWORD");
    // Null selects the environment's password; a pointer to an empty string still passes an empty
    // one.
    environment["VESK_DB_PASSWORD"] = password ? *password : Env("VESK_TEST_PG_PASSWORD");
    // The binary goes last, so a wrapper gets it as its final argument; an empty wrapper runs it
    // directly.
    auto command = wrapper;
    command.push_back(Env("VESK_TEST_BINARY"));
    return std::make_unique<ChildProcess>(command, environment);
}

std::unique_ptr<ChildProcess> VeskBackend::startServing() {
    auto program = start();
    waitServing(*program);
    return program;
}

std::unique_ptr<ChildProcess> VeskBackend::startServing(const std::string& password) {
    auto program = start(&password);
    waitServing(*program);
    return program;
}

void VeskBackend::waitServing(ChildProcess& program) {
    EXPECT_TRUE(program.waitForStderr("Starting server.\n", kStartTimeout)) << program.err();
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // The log line alone does not prove that the port accepts connections, so it is polled too,
    // with a time limit of its own.
    while (!test_support::Client(kApiPort).connected() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void VeskBackend::sandbox(const char* command) {
    // The quotes keep paths with spaces whole for the shell; `command` is unquoted and may be
    // several words.
    const std::string line = "'" + Env("VESK_TEST_PG_SANDBOX") + "' " + command + " '" +
                             Env("VESK_TEST_PG_DATA") + "' " + Env("VESK_TEST_PG_PORT");
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

test_support::Answer RoundTrip(const std::string& request) {
    test_support::Client client(kApiPort);
    EXPECT_TRUE(client.connected());
    client.send(request);
    auto answer = client.read();
    EXPECT_TRUE(answer.has_value()) << request;
    return answer.value_or(test_support::Answer{});
}

std::string Post(const std::string& path, const std::string& body) {
    return "POST " + path +
           " HTTP/1.1\r\nHost: localhost\r\nOrigin: http://example.test\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string ExpectServes() {
    const struct {
        std::string request;
        int status;
        std::string body;
    } cases[] = {
        {"GET /api/v1/journal/entry/2020-02-29 HTTP/1.1\r\nHost: x\r\n\r\n",
         501,
         "\"GetJournalEntryForDate method not implemented\"\n"},
        {Post("/api/v1/journal/entry/2020-02-29", R"({"date":"2020-02-29","journal":"x"})"),
         501,
         "\"WriteJournalEntryForDate method not implemented\"\n"},
        {Post("/api/v1/journal/entry/2020-02-29", "{}"),
         422,
         "\"required field 'date' is zero value.\"\n"},
    };
    std::string seen;
    // The service ignores what the store reports, so the second case's 501 does not show that the
    // record was stored.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const auto answer = RoundTrip(c.request);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
        seen += answer.head + answer.body;
    }
    return seen;
}

}  // namespace e2e
