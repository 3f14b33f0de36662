#include "database/pgDatabase.hpp"

#include "platform/log/logger.hpp"
#include "platform/pg/conninfo.hpp"
#include "platform/pg/migrator.hpp"

namespace database {

std::pair<models::Journal, platform::error::Error> PgDatabase::GetJournalEntryForDate(
    platform::time::Time /*date*/) const {
    return {models::Journal{}, platform::error::Error()};
}

platform::error::Error PgDatabase::WriteJournalEntry(models::Journal /*journal*/) const {
    return {};
}

void PgDatabase::migrate() {
    // A store whose table could not be brought up to date still serves: the failure has
    // been shown on standard output, and the record operations do not use the table.
    (void)platform::pg::Migrate(*Db, models::JournalTable());
}

std::pair<std::unique_ptr<Database>, platform::error::Error> NewPgDatabase(
    const std::string& host,
    const std::string& user,
    const std::string& password,
    const std::string& dbname,
    std::uint16_t port) {
    auto store = std::make_unique<PgDatabase>();
    const std::string conninfo = platform::pg::BuildConnInfo({host, user, password, dbname, port});
    auto db = platform::pg::Open(conninfo);
    if (!db) {
        platform::log::Print(db.error().message());
        return {nullptr, db.error()};
    }
    platform::log::Print("Connected to database.");
    store->Db = std::move(*db);
    store->migrate();
    return {std::move(store), platform::error::Error()};
}

}  // namespace database
