#include "service/api_service.hpp"

#include <string>

namespace service {
namespace {

constexpr int kNotImplemented = 501;

// The message is made anew on each call: an error value owns its text.
veskapi::ServiceResult notImplemented(std::string_view operation) {
    constexpr std::string_view kSuffix = " method not implemented";
    std::string message;
    message.reserve(operation.size() + kSuffix.size());
    message.append(operation).append(kSuffix);
    return {veskapi::Response(kNotImplemented, std::nullopt),
            platform::error::Error(std::move(message))};
}

}  // namespace

DefaultApiService::DefaultApiService(const database::Database& store,
                                     const mapping::Mapper& records)
    : db(store), mapper(records) {}

veskapi::ServiceResult DefaultApiService::DeleteJournalEntryForDate(
    const platform::http::Context& /*ctx*/, std::string_view /*date*/) const {
    return notImplemented("DeleteJournalEntryForDate");
}

veskapi::ServiceResult DefaultApiService::GetJournalEntryForDate(
    const platform::http::Context& /*ctx*/, std::string_view /*date*/) const {
    return notImplemented("GetJournalEntryForDate");
}

veskapi::ServiceResult DefaultApiService::WriteJournalEntryForDate(
    const platform::http::Context& /*ctx*/,
    std::string_view /*date*/,
    veskapi::JournalEntry journalEntry) const {
    // The record is stored under the body's date; the path's date plays no part. What the
    // store reports does not change the answer.
    const database::models::Journal journal = mapper.JournalApiToDb(std::move(journalEntry));
    [[maybe_unused]] const auto stored = db.WriteJournalEntry(journal);
    return notImplemented("WriteJournalEntryForDate");
}

std::unique_ptr<veskapi::DefaultApiServicer> NewDefaultApiService(const database::Database& db,
                                                                  const mapping::Mapper& mapper) {
    return std::make_unique<DefaultApiService>(db, mapper);
}

}  // namespace service
