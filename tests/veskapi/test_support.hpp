/*
 * Test doubles for the two ends of the controller: request bodies that deliver text in pieces or
 * break off, and a service that notes its calls. The bodies hand out views into their own strings,
 * so a body must outlive the request that reads it. An empty piece means the end of the body, as
 * the controller's read loop expects.
 */
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/http/request.hpp"
#include "platform/http/task.hpp"
#include "veskapi/api_default.hpp"

namespace veskapi::testing {

// A request body served from memory in pieces of `piece` bytes.
class MemoryBody final : public platform::http::BodyStream {
  public:
    // Small pieces make even short bodies arrive in several reads: the 21 bytes of
    // `{"date":"2020-02-29"}` come as four pieces of 5 and one of 1.
    explicit MemoryBody(std::string text, std::size_t piece = 5)
        : text_(std::move(text)), piece_(piece) {}

    platform::http::Awaitable<platform::error::Result<std::string_view>> readSome() override {
        ++reads;
        // substr shortens the last piece, and `at_` grows only by what was handed out. It
        // therefore never passes the end, where substr would throw, and reads after the end give
        // an empty view.
        const std::string_view next = std::string_view(text_).substr(at_, piece_);
        at_ += next.size();
        co_return next;
    }

    // Counts calls to readSome that have run, including one that found the end, so a test can tell
    // how far a body was pulled.
    int reads = 0;

  private:
    std::string text_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

// A body whose connection fails after `good` has been delivered.
class FailingBody final : public platform::http::BodyStream {
  public:
    explicit FailingBody(std::string good) : good_(std::move(good)) {}

    platform::http::Awaitable<platform::error::Result<std::string_view>> readSome() override {
        // With an empty `good`, the first read looks like the end of the body rather than a
        // failure.
        if (!sent_) {
            sent_ = true;
            co_return std::string_view(good_);
        }
        co_return platform::error::Fail(platform::error::Error("read: connection reset by peer"));
    }

  private:
    std::string good_;
    bool sent_ = false;
};

// A service that records its calls and gives a fixed result: by default 501 with the error
// "<operation> method not implemented".
class FakeService final : public DefaultApiServicer {
  public:
    struct Call {
        std::string op;
        std::string date;
        JournalEntry entry;
        // Only the address is kept, so it may be followed only while that context lives.
        const platform::http::Context* ctx;
    };

    ServiceResult DeleteJournalEntryForDate(const platform::http::Context& ctx,
                                            std::string_view date) const override {
        return record("DeleteJournalEntryForDate", ctx, date, {});
    }
    ServiceResult GetJournalEntryForDate(const platform::http::Context& ctx,
                                         std::string_view date) const override {
        return record("GetJournalEntryForDate", ctx, date, {});
    }
    ServiceResult WriteJournalEntryForDate(const platform::http::Context& ctx,
                                           std::string_view date,
                                           JournalEntry journalEntry) const override {
        return record("WriteJournalEntryForDate", ctx, date, std::move(journalEntry));
    }

    std::optional<ServiceResult> result;  // replaces the default answer when set
    mutable std::vector<Call> calls;      // a test double; the real service keeps no state

  private:
    ServiceResult record(std::string op,
                         const platform::http::Context& ctx,
                         std::string_view date,
                         JournalEntry entry) const {
        // The date is copied because the view belongs to the request. `op` is copied too, since
        // the default error text below still needs it. Nothing locks `calls`, so requests must not
        // overlap.
        calls.push_back({op, std::string(date), std::move(entry), &ctx});
        if (result.has_value()) {
            return *result;
        }
        return {Response(501, std::nullopt),
                platform::error::Error(op + " method not implemented")};
    }
};

}  // namespace veskapi::testing
