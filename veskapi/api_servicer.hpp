#pragma once

#include <string_view>

#include "platform/error/error.hpp"
#include "platform/http/context.hpp"
#include "veskapi/helpers.hpp"
#include "veskapi/model_journal_entry.hpp"

namespace veskapi {

// What a service operation gives back: the answer, and the error beside it on failure.
struct [[nodiscard]] ServiceResult {
    ImplResponse response;
    platform::error::Error err;
};

// The journal operations behind the routes. Called from many requests at once.
class DefaultApiServicer {
  public:
    DefaultApiServicer() = default;
    DefaultApiServicer(const DefaultApiServicer&) = delete;
    DefaultApiServicer& operator=(const DefaultApiServicer&) = delete;
    virtual ~DefaultApiServicer() = default;

    virtual ServiceResult DeleteJournalEntryForDate(const platform::http::Context& ctx,
                                                    std::string_view date) const = 0;
    virtual ServiceResult GetJournalEntryForDate(const platform::http::Context& ctx,
                                                 std::string_view date) const = 0;
    virtual ServiceResult WriteJournalEntryForDate(const platform::http::Context& ctx,
                                                   std::string_view date,
                                                   JournalEntry journalEntry) const = 0;
};

}  // namespace veskapi
