#pragma once

#include "database/models/journal.hpp"
#include "veskapi/model_journal_entry.hpp"

namespace mapping {

// Converts between the API record of an entry and the storage record.
class Mapper {
  public:
    Mapper() = default;
    Mapper(const Mapper&) = delete;
    Mapper& operator=(const Mapper&) = delete;
    virtual ~Mapper() = default;

    // The storage record of `apimodel`: its date alone, as midnight UTC of that day. A date
    // that does not parse is logged and gives the zero moment; no error leaves this call.
    virtual database::models::Journal JournalApiToDb(veskapi::JournalEntry apimodel) const = 0;
    // An empty API record, whatever the storage record holds.
    virtual veskapi::JournalEntry JournalDbToApi(database::models::Journal dbmodel) const = 0;
};

}  // namespace mapping
