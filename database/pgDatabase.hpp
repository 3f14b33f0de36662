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

// The store on PostgreSQL. Thread-safe: `Db` is set once before the store is handed out and
// the pool synchronises inside.
class PgDatabase final : public Database {
  public:
    std::pair<models::Journal, platform::error::Error> GetJournalEntryForDate(
        platform::time::Time date) const override;
    platform::error::Error WriteJournalEntry(models::Journal journal) const override;

    std::unique_ptr<platform::pg::Pool> Db;

  private:
    friend std::pair<std::unique_ptr<Database>, platform::error::Error> NewPgDatabase(
        const std::string&,
        const std::string&,
        const std::string&,
        const std::string&,
        std::uint16_t);

    // Brings the table "journals" up to the record; its failures are shown by the database
    // layer and otherwise ignored.
    void migrate();
};

// Opens the database, logs "Connected to database.", migrates and returns the store. On
// failure the error's text is logged and no store is returned. The password never appears in
// any output.
std::pair<std::unique_ptr<Database>, platform::error::Error> NewPgDatabase(
    const std::string& host,
    const std::string& user,
    const std::string& password,
    const std::string& dbname,
    std::uint16_t port);

}  // namespace database
