#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "database/database.hpp"
#include "database/models/journal.hpp"
#include "platform/error/error.hpp"
#include "platform/pg/pool.hpp"
#include "platform/time/civil.hpp"

namespace database {

// The store on PostgreSQL. Thread-safe: `Db` is fixed at construction and the pool
// synchronises inside.
class PgDatabase final : public Database {
  public:
    // Takes over an open pool, which must not be null.
    explicit PgDatabase(std::unique_ptr<platform::pg::Pool> db);

    std::pair<models::Journal, platform::error::Error> GetJournalEntryForDate(
        platform::time::Time date) const override;
    platform::error::Error WriteJournalEntry(models::Journal journal) const override;

  private:
    const std::unique_ptr<platform::pg::Pool> Db;
};

// Opens the database, logs "Connected to database.", brings the table "journals" up to the
// record and returns the store. A failed migration is shown on standard output and the store
// still returned. On failure to open, the error's text is logged and no store is returned.
// The password never appears in any output.
std::pair<std::unique_ptr<Database>, platform::error::Error> NewPgDatabase(
    const std::string& host,
    const std::string& user,
    const std::string& password,
    const std::string& dbname,
    std::uint16_t port);

}  // namespace database
