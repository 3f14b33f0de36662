#pragma once

#include <utility>

#include "database/models/journal.hpp"
#include "platform/error/error.hpp"
#include "platform/time/civil.hpp"

namespace database {

// The store of journal entries.
class Database {
  public:
    Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    virtual ~Database() = default;

    // The entry of `date`. Never fails; the store keeps nothing, so the zero record.
    virtual std::pair<models::Journal, platform::error::Error> GetJournalEntryForDate(
        platform::time::Time date) const = 0;
    // Stores `journal`. Never fails; the store keeps nothing.
    virtual platform::error::Error WriteJournalEntry(models::Journal journal) const = 0;
};

}  // namespace database
