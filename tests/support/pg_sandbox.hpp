#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Access to the PostgreSQL sandbox that scripts/test starts, for tests of the database layers.
namespace sandbox {

struct Settings {
    std::string password;  // of the role "vesk"
    std::uint16_t port = 0;
    std::string data;  // the cluster's folder; its Unix socket trusts the superuser
};

// The sandbox's settings from VESK_TEST_PG_PASSWORD, VESK_TEST_PG_PORT and VESK_TEST_PG_DATA.
// Records a fatal test failure naming what is missing when they are not set.
std::optional<Settings> Require();

using Row = std::vector<std::optional<std::string>>;

// `text` as an SQL string literal (standard strings: a backslash is an ordinary character).
std::string Literal(const std::string& text);

// Runs `sql` as the superuser over the Unix socket in database `dbname`; records a test
// failure when it fails. With `asVesk` the statements run under the role "vesk", so that the
// objects they make belong to it.
std::vector<Row> Run(const Settings& s,
                     const std::string& dbname,
                     const std::string& sql,
                     bool asVesk = false);

// A database of its own for one test, owned by `owner`; dropped when the object goes, with
// whatever connections are left on it.
class FreshDatabase {
  public:
    explicit FreshDatabase(Settings s, const std::string& owner = "vesk");
    FreshDatabase(const FreshDatabase&) = delete;
    FreshDatabase& operator=(const FreshDatabase&) = delete;
    ~FreshDatabase();

    const std::string& name() const { return name_; }
    const Settings& settings() const { return settings_; }
    // Runs `sql` in this database; see Run.
    std::vector<Row> run(const std::string& sql, bool asVesk = false) const {
        return Run(settings_, name_, sql, asVesk);
    }

  private:
    Settings settings_;
    std::string name_;
};

// An environment variable set (or removed, for nothing) for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

// A login role with `password`, dropped (with what it owns) when the object goes.
class ScopedRole {
  public:
    ScopedRole(Settings s, const std::string& password);
    ScopedRole(const ScopedRole&) = delete;
    ScopedRole& operator=(const ScopedRole&) = delete;
    ~ScopedRole();

    const std::string& name() const { return name_; }

  private:
    Settings settings_;
    std::string name_;
};

// A TCP port on 127.0.0.1 that is bound but not listening, so connections to it are refused
// and nobody else can take it while the object lives.
class RefusingPort {
  public:
    RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    ~RefusingPort();

    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace sandbox
