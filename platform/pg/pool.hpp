#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/pg/connection.hpp"
#include "platform/pg/conninfo.hpp"

namespace platform::pg {

// Connections open at once when nothing else is asked for; enough for a small server whose
// requests seldom reach the database.
inline constexpr std::size_t kDefaultMaxOpen = 10;

struct PoolOptions {
    Resolver resolve = ResolveHost;
    std::size_t maxOpen = kDefaultMaxOpen;  // at least 1
};

// A bounded set of connections to one database, safe for use from many threads. Connections
// are opened on demand up to `maxOpen`; returned ones stay open, idle, for the life of the
// pool. A connection that broke while leased is closed when it comes back.
class Pool {
  public:
    // A leased connection; goes back to the pool when the lease ends.
    class Lease {
      public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();

        Conn& operator*() { return *conn_; }
        Conn* operator->() { return &*conn_; }

      private:
        friend class Pool;
        Lease(Pool* pool, Conn conn) : pool_(pool), conn_(std::move(conn)) {}

        Pool* pool_;
        std::optional<Conn> conn_;
    };

    Pool(ConnParams params, PoolOptions options);
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    // Every lease must have ended.
    ~Pool() = default;

    // An idle connection, a new one while fewer than `maxOpen` are open, or else the next one
    // returned (waiting without a bound). Fails with the connect error when a new connection
    // cannot be made.
    [[nodiscard]] error::Result<Lease> acquire();

    std::size_t openCount() const;
    std::size_t idleCount() const;

  private:
    void release(Conn conn);

    const ConnParams params_;
    const PoolOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<Conn> idle_;
    std::size_t open_ = 0;
};

// Opens a database: parses `conninfo`, makes the pool, connects once and sends an empty
// statement, keeping that connection idle in the pool. On failure the error is returned and
// "failed to initialize database, got error <text>" is shown on standard output, naming
// `where`, the calling code.
[[nodiscard]] error::Result<std::unique_ptr<Pool>> Open(
    std::string_view conninfo,
    PoolOptions options = {},
    const std::source_location& where = std::source_location::current());

}  // namespace platform::pg
