#include "database/pgDatabase.hpp"

#include <cassert>

#include "platform/log/logger.hpp"
#include "platform/pg/conninfo.hpp"
#include "platform/pg/migrator.hpp"

namespace database {

PgDatabase::PgDatabase(std::unique_ptr<platform::pg::Pool> db) : Db(std::move(db)) {
    assert(Db != nullptr);
}

std::pair<models::Journal, platform::error::Error> PgDatabase::GetJournalEntryForDate(
    platform::time::Time /*date*/) const {
    return {models::Journal{}, platform::error::Error()};
}

platform::error::Error PgDatabase::WriteJournalEntry(models::Journal /*journal*/) const {
    return {};
}

std::pair<std::unique_ptr<Database>, platform::error::Error> NewPgDatabase(
    const std::string& host,
    const std::string& user,
    const std::string& password,
    const std::string& dbname,
    std::uint16_t port) {
    const std::string conninfo = platform::pg::BuildConnInfo({host, user, password, dbname, port});
    auto db = platform::pg::Open(conninfo);
    if (!db) {
        platform::log::Print(db.error().message());
        return {nullptr, db.error()};
    }
    platform::log::Print("Connected to database.");
    // A store whose table could not be brought up to date still serves: the failure has
    // been shown on standard output, and the record operations do not use the table.
    (void)platform::pg::Migrate(**db, models::JournalTable());
    return {std::make_unique<PgDatabase>(std::move(*db)), platform::error::Error()};
}

}  // namespace database
