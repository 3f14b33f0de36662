/*
 * Connects the HTTP routes to the service. A handler takes the date from the path and the context
 * from the request, calls the service synchronously and passes the result to `answer`, which picks
 * between the JSON response and the error handler. Writing has two steps before that, reading the
 * body and checking the required member, and a failure in either ends the request without a
 * service call. The controller is only read while serving, so its handlers can share it.
 */
#include "veskapi/api_default.hpp"

#include <string>
#include <utility>

#include "platform/json/reader.hpp"
#include "veskapi/encode_json_response.hpp"

namespace veskapi {

namespace http = platform::http;
namespace json = platform::json;
using platform::error::Error;

namespace {

constexpr std::string_view kPattern = "/api/v1/journal/entry/{date}";

// Views the request's decoded path, which outlives the handler's call of the service.
std::string_view pathDate(const http::Request& r) {
    // A missing variable gives an empty date rather than a failure.
    return r.vars.get("date").value_or(std::string_view());
}

const http::Context& contextOf(const http::Request& r) {
    // The static gives the returned reference something that outlives the call when the request
    // has no context.
    static const http::Context kNone;
    return r.context != nullptr ? *r.context : kNone;
}

// An empty `err` means success. `tooLarge` is kept apart from the error because the caller must
// then also close the connection.
struct BodyRead {
    Error err;
    bool tooLarge = false;
};

// Pulls the body only until its first JSON value has ended; what follows stays unread.
http::Awaitable<BodyRead> readJournalEntry(http::BodyStream* body, JournalEntry& entry) {
    JournalEntryBinding binding(entry);
    json::Reader reader(binding, kMaxBodyBytes);
    // A null body skips the loop, so finish() reports it just like an empty one.
    while (body != nullptr && reader.status() == json::Reader::Status::NeedMore) {
        platform::error::Result<std::string_view> chunk = co_await body->readSome();
        // A failed read ends the attempt with its own error, even if the text so far was valid.
        if (!chunk.has_value()) {
            co_return BodyRead{chunk.error()};
        }
        if (chunk->empty()) {
            break;
        }
        // The outcome shows in status(), which the loop tests, and in finish().
        static_cast<void>(reader.feed(*chunk));
    }
    switch (reader.finish()) {
        case json::Reader::Status::Complete:
            co_return BodyRead{};
        // The limit of 16,777,216 bytes gets its own message in place of the reader's.
        case json::Reader::Status::TooLarge:
            co_return BodyRead{Error("http: request body too large"), true};
        default:
            co_return BodyRead{reader.error()};
    }
}

}  // namespace

DefaultApiController::DefaultApiController(DefaultApiServicer& s)
    : service(s), errorHandler(DefaultErrorHandler) {}

veskapi::Routes DefaultApiController::Routes() const {
    const auto bind = [this](auto handler) -> http::HandlerFunc {
        // This lambda only starts the member coroutine and returns it. The coroutine keeps its own
        // copy of `this`, so it does not depend on the lambda's captures after a suspension.
        return [this, handler](http::ResponseWriter& w, http::Request& r) {
            return (this->*handler)(w, r);
        };
    };
    // The routes share one pattern and differ by method alone.
    return {
        {"DeleteJournalEntryForDate",
         "DELETE",
         std::string(kPattern),
         bind(&DefaultApiController::DeleteJournalEntryForDate)},
        {"GetJournalEntryForDate",
         "GET",
         std::string(kPattern),
         bind(&DefaultApiController::GetJournalEntryForDate)},
        {"WriteJournalEntryForDate",
         "POST",
         std::string(kPattern),
         bind(&DefaultApiController::WriteJournalEntryForDate)},
    };
}

void DefaultApiController::answer(http::ResponseWriter& w,
                                  http::Request& r,
                                  const ServiceResult& result) const {
    // The response goes along with the error because the default handler takes the status from its
    // Code.
    if (result.err) {
        errorHandler(w, r, result.err, &result.response);
        return;
    }
    // Nothing can be done about an answer that failed to render; its status is out.
    static_cast<void>(EncodeJSONResponse(result.response.Body, result.response.Code, w));
}

http::Awaitable<void> DefaultApiController::DeleteJournalEntryForDate(http::ResponseWriter& w,
                                                                      http::Request& r) const {
    const ServiceResult result = service.get().DeleteJournalEntryForDate(contextOf(r), pathDate(r));
    answer(w, r, result);
    // Nothing is awaited here; this statement makes the function a coroutine, as its return type
    // requires.
    co_return;
}

http::Awaitable<void> DefaultApiController::GetJournalEntryForDate(http::ResponseWriter& w,
                                                                   http::Request& r) const {
    const ServiceResult result = service.get().GetJournalEntryForDate(contextOf(r), pathDate(r));
    answer(w, r, result);
    co_return;
}

http::Awaitable<void> DefaultApiController::WriteJournalEntryForDate(http::ResponseWriter& w,
                                                                     http::Request& r) const {
    // The view stays valid across the await below because it points into the request, not into the
    // body.
    const std::string_view date = pathDate(r);
    JournalEntry entry;
    const BodyRead read = co_await readJournalEntry(r.body, entry);
    if (read.err) {
        // This has to come before the error handler, which sends the header and with it
        // "Connection: close".
        if (read.tooLarge) {
            // The rest of the body is not worth reading; the connection ends with this answer.
            w.closeConnection();
        }
        errorHandler(w, r, ParsingError(read.err), nullptr);
        co_return;
    }
    // Reached only with a readable body, so malformed JSON gives 400 while `{}` gives 422.
    if (Error err = AssertJournalEntryRequired(entry)) {
        errorHandler(w, r, err, nullptr);
        co_return;
    }
    const ServiceResult result =
        service.get().WriteJournalEntryForDate(contextOf(r), date, std::move(entry));
    answer(w, r, result);
}

std::unique_ptr<Router> NewDefaultApiController(DefaultApiServicer& s,
                                                std::vector<DefaultApiOption> opts) {
    auto controller = std::make_unique<DefaultApiController>(s);
    // Options run on the concrete type, before the caller sees it as a plain Router. A later
    // option overrides an earlier one, and an empty function would throw when called.
    for (const DefaultApiOption& opt : opts) {
        opt(*controller);
    }
    return controller;
}

}  // namespace veskapi
