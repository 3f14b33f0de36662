/*
 * Opens a fresh superuser connection for every statement batch, and builds on that objects that
 * create a database or role in their constructor and drop it in their destructor. Failures become
 * gtest failures instead of exceptions, so a caller must look at the test's state, not only at the
 * returned rows. Two more helpers use the same scope-bound pattern for environment variables and a
 * reserved TCP port.
 */
#include "tests/support/pg_sandbox.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>
#include <libpq-fe.h>

namespace sandbox {
namespace {

// A variable that is set but empty counts as missing.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') {
        return std::nullopt;
    }
    return std::string(v);
}

using ConnPtr = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// libpq treats a host that is an absolute path as the folder of a Unix socket; the port is still
// needed because it is part of the socket's file name.
ConnPtr superuser(const Settings& s, const std::string& dbname) {
    const char* keywords[] = {"host", "port", "user", "dbname", nullptr};
    const std::string port = std::to_string(s.port);
    const char* values[] = {s.data.c_str(), port.c_str(), "postgres", dbname.c_str(), nullptr};
    return ConnPtr(PQconnectdbParams(keywords, values, 0), &PQfinish);
}

// Unique across the test processes that share the sandbox, and across objects of one.
std::string uniqueName(const std::string& prefix) {
    // Databases and roles share this counter, so process 4711 may make vesk_test_db_4711_0 and
    // then vesk_test_role_4711_1.
    static std::atomic<int> counter{0};
    return prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

}  // namespace

// Doubles each single quote: O'Brien becomes 'O''Brien'.
std::string Literal(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c;
        if (c == '\'') {
            out += c;
        }
    }
    return out + "'";
}

std::optional<Settings> Require() {
    const auto password = env("VESK_TEST_PG_PASSWORD");
    const auto port = env("VESK_TEST_PG_PORT");
    const auto data = env("VESK_TEST_PG_DATA");
    if (!password || !port || !data) {
        ADD_FAILURE() << "PostgreSQL sandbox not configured: VESK_TEST_PG_PASSWORD, "
                         "VESK_TEST_PG_PORT and VESK_TEST_PG_DATA must be set (run scripts/test)";
        return std::nullopt;
    }
    return Settings{*password, static_cast<std::uint16_t>(std::stoul(*port)), *data};
}

std::vector<Row> Run(const Settings& s,
                     const std::string& dbname,
                     const std::string& sql,
                     bool asVesk) {
    ConnPtr conn = superuser(s, dbname);
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        ADD_FAILURE() << "sandbox connect: " << PQerrorMessage(conn.get());
        return {};
    }
    // Sent as one string, both statements run on the same connection, and PQexec returns the
    // result of the last one. PostgreSQL refuses CREATE DATABASE and DROP DATABASE in such a
    // multi-statement string, so those go without `asVesk`.
    const std::string statement = asVesk ? "SET ROLE vesk; " + sql : sql;
    const std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn.get(), statement.c_str()),
                                                            &PQclear);
    const ExecStatusType status = PQresultStatus(res.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        ADD_FAILURE() << "sandbox statement failed: " << sql << ": " << PQerrorMessage(conn.get());
        return {};
    }
    std::vector<Row> rows;
    for (int r = 0; r < PQntuples(res.get()); ++r) {
        Row row;
        for (int c = 0; c < PQnfields(res.get()); ++c) {
            // PQgetvalue gives an empty string for NULL too, so only this test keeps the two
            // apart.
            if (PQgetisnull(res.get(), r, c) != 0) {
                row.emplace_back(std::nullopt);
            } else {
                row.emplace_back(PQgetvalue(res.get(), r, c));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

FreshDatabase::FreshDatabase(Settings s, const std::string& owner) : settings_(std::move(s)) {
    name_ = uniqueName("vesk_test_db");
    Run(settings_, "postgres", "CREATE DATABASE " + name_ + " OWNER " + owner);
}

FreshDatabase::~FreshDatabase() {
    // Runs from "postgres" because a session cannot drop the database it is connected to.
    Run(settings_, "postgres", "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
}

ScopedRole::ScopedRole(Settings s, const std::string& password) : settings_(std::move(s)) {
    name_ = uniqueName("vesk_test_role");
    Run(settings_, "postgres", "CREATE ROLE " + name_ + " LOGIN PASSWORD " + Literal(password));
}

ScopedRole::~ScopedRole() {
    Run(settings_, "postgres", "DROP ROLE IF EXISTS " + name_);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned. An
    // empty old value is saved as such and comes back empty, not unset.
    if (const char* old = std::getenv(name_.c_str())) {
        saved_ = old;
    }
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// Nested objects for one name must end in reverse order, or an inner value is restored last.
ScopedEnv::~ScopedEnv() {
    if (saved_) {
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

RefusingPort::RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays zero, so the kernel picks a free port at bind and getsockname reads it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ADD_FAILURE() << "cannot reserve a local port";
        return;
    }
    port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace sandbox
