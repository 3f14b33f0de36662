#pragma once

#include <memory>
#include <string_view>

#include "database/database.hpp"
#include "mapping/mapper.hpp"
#include "platform/http/context.hpp"
#include "veskapi/api_servicer.hpp"
#include "veskapi/model_journal_entry.hpp"

namespace service {

// The three journal operations. Each answers 501 with an error naming it; a write first maps
// the entry and hands the record to the store. Holds no state of its own: safe to call from
// any number of requests at once, as long as the store and the mapper are.
class DefaultApiService final : public veskapi::DefaultApiServicer {
  public:
    // Keeps both by reference; they must outlive the service.
    DefaultApiService(const database::Database& db, const mapping::Mapper& mapper);

    veskapi::ServiceResult DeleteJournalEntryForDate(const platform::http::Context& ctx,
                                                     std::string_view date) const override;
    veskapi::ServiceResult GetJournalEntryForDate(const platform::http::Context& ctx,
                                                  std::string_view date) const override;
    veskapi::ServiceResult WriteJournalEntryForDate(
        const platform::http::Context& ctx,
        std::string_view date,
        veskapi::JournalEntry journalEntry) const override;

  private:
    const database::Database& db;
    const mapping::Mapper& mapper;
};

std::unique_ptr<veskapi::DefaultApiServicer> NewDefaultApiService(const database::Database& db,
                                                                  const mapping::Mapper& mapper);

}  // namespace service
