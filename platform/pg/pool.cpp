/*
 * Hands out database connections under one mutex: a caller takes an idle one, claims a slot for a
 * new one, or sleeps until another thread signals. `open_` counts leased, idle and
 * still-connecting connections alike. A lease's destructor calls `release`, which makes the
 * connection or its slot available again, and `Open` sends one connection through that whole path
 * before it returns the pool.
 */
#include "platform/pg/pool.hpp"

#include <algorithm>
#include <string>

#include "platform/pg/diagnostics.hpp"
#include "platform/pg/exec.hpp"

namespace platform::pg {

Pool::Lease::Lease(Lease&& other) noexcept : pool_(other.pool_), conn_(std::move(other.conn_)) {
    // Moving out of an optional leaves it engaged, so without this reset the destructor of `other`
    // would release a moved-from connection as well.
    other.conn_.reset();
}

Pool::Lease::~Lease() {
    if (conn_) {
        pool_->release(std::move(*conn_));
    }
}

Pool::Pool(ConnParams params, PoolOptions options)
    : params_(std::move(params)), options_(std::move(options)) {}

error::Result<Pool::Lease> Pool::acquire() {
    std::unique_lock lock(mutex_);
    // A `maxOpen` of 0 counts as 1 here; otherwise no connection could be opened and callers would
    // wait forever.
    returned_.wait(lock, [this] {
        return !idle_.empty() || open_ < std::max<std::size_t>(1, options_.maxOpen);
    });
    if (!idle_.empty()) {
        Conn conn = std::move(idle_.back());
        idle_.pop_back();
        return Lease(this, std::move(conn));
    }
    // The slot is taken before connecting, so that the bound holds while the lock is free.
    ++open_;
    lock.unlock();
    auto conn = Connect(params_, options_.resolve);
    if (!conn) {
        lock.lock();
        --open_;
        lock.unlock();
        // No `release` follows a failed attempt, so the slot given back has to be signalled here
        // or a waiting caller could sleep on.
        returned_.notify_one();
        return error::Fail(conn.error());
    }
    return Lease(this, std::move(*conn));
}

std::size_t Pool::openCount() const {
    std::lock_guard lock(mutex_);
    return open_;
}

std::size_t Pool::idleCount() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

void Pool::release(Conn conn) {
    {
        std::lock_guard lock(mutex_);
        if (conn.healthy()) {
            idle_.push_back(std::move(conn));
        } else {
            --open_;
        }
    }
    returned_.notify_one();
}

namespace {

error::Result<std::unique_ptr<Pool>> openPool(std::string_view conninfo,
                                              PoolOptions options,
                                              const std::source_location& where) {
    auto params = ParseConnInfo(conninfo);
    if (!params) {
        return error::Fail(params.error());
    }
    auto pool = std::make_unique<Pool>(std::move(*params), std::move(options));
    auto lease = pool->acquire();
    if (!lease) {
        return error::Fail(lease.error());
    }
    if (auto ping = Exec(**lease, "", {}, where); !ping) {
        return error::Fail(ping.error());
    }
    // The lease ends on return while the heap-allocated pool is still alive, so the checked
    // connection goes through `release` as usual.
    return pool;
}

}  // namespace

error::Result<std::unique_ptr<Pool>> Open(std::string_view conninfo,
                                          PoolOptions options,
                                          const std::source_location& where) {
    auto pool = openPool(conninfo, std::move(options), where);
    if (!pool) {
        WriteDiagnostic(FormatOpenFailure(
            LocalNow(),
            where,
            "failed to initialize database, got error " + std::string(pool.error().message())));
    }
    return pool;
}

}  // namespace platform::pg
