#pragma once

#include <memory>

#include "database/models/journal.hpp"
#include "mapping/mapper.hpp"
#include "veskapi/model_journal_entry.hpp"

namespace mapping {

// Stateless: safe to call from any number of threads at once.
class MapperImpl final : public Mapper {
  public:
    database::models::Journal JournalApiToDb(veskapi::JournalEntry apimodel) const override;
    veskapi::JournalEntry JournalDbToApi(database::models::Journal dbmodel) const override;
};

std::unique_ptr<Mapper> NewMapperImpl();

}  // namespace mapping
