#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/pg/conninfo.hpp"

struct pg_conn;
struct pg_result;

namespace platform::pg {

// A connection that could not be made.
inline constexpr error::Kind kConnectError{"connect error"};

// One open libpq connection; closed when the object goes. Move-only. A connection is used by
// one thread at a time.
class Conn {
  public:
    explicit Conn(pg_conn* raw) : raw_(raw) {}

    pg_conn* get() const { return raw_.get(); }
    // False once the connection has broken.
    bool healthy() const;

  private:
    struct Finish {
        void operator()(pg_conn* c) const;
    };
    std::unique_ptr<pg_conn, Finish> raw_;
};

// The result of one statement; cleared when the object goes. Move-only.
class QueryResult {
  public:
    explicit QueryResult(pg_result* raw) : raw_(raw) {}

    pg_result* raw() const { return raw_.get(); }
    int rows() const;
    int columns() const;
    // The text of one field; nothing for SQL NULL.
    std::optional<std::string_view> get(int row, int column) const;
    // The number of rows the statement reported affecting, when it reports one.
    std::optional<std::int64_t> affected() const;

  private:
    struct Clear {
        void operator()(pg_result* r) const;
    };
    std::unique_ptr<pg_result, Clear> raw_;
};

// Gives the numeric addresses of a host name, in the order they are to be tried.
using Resolver = std::function<error::Result<std::vector<std::string>>(const std::string& host)>;

// The system resolver (getaddrinfo), duplicates removed.
[[nodiscard]] error::Result<std::vector<std::string>> ResolveHost(const std::string& host);

// Connects with `params`. A TCP host name is resolved with `resolve` and its addresses are
// tried in turn, one libpq attempt each (hostaddr set, host kept for messages), without a
// timeout of our own. A server refusal with SQLSTATE 28P01, 28000, 3D000 or 42501 ends the
// attempts at once; otherwise the last failure is reported, as
// "failed to connect to `host=H user=U database=D`: <phase> (<cause>)" with the phase
// "dial error", "auth error" or "server error". The text never holds the password.
[[nodiscard]] error::Result<Conn> Connect(const ConnParams& params, const Resolver& resolve);

}  // namespace platform::pg
