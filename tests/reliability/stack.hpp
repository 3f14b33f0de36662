#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "database/pgDatabase.hpp"
#include "platform/error/error.hpp"
#include "platform/http/server.hpp"
#include "tests/support/log_capture.hpp"
#include "veskapi/api_default.hpp"
#include "wiring.hpp"

// The program's request path in one test process: the real server, router, controller,
// service and mapper, wired as the program wires them, over a store that keeps nothing (no request
// reaches the database).
namespace reliability {

// The entry the tests read and write, and what the controller answers for it.
inline constexpr std::string_view kEntry = "/api/v1/journal/entry/2020-02-29";
inline const std::string kGetAnswer = "\"GetJournalEntryForDate method not implemented\"\n";
inline const std::string kWriteAnswer = "\"WriteJournalEntryForDate method not implemented\"\n";
// The access line of a write of kEntry, as LogCapture counts it.
inline const std::string kWriteLine =
    "POST /api/v1/journal/entry/2020-02-29 WriteJournalEntryForDate";

// A GET, or a POST with `body` and its Content-Length, of `target` with a Host field.
std::string GetRequest(std::string_view target);
std::string PostRequest(std::string_view target, std::string_view body);

// A store that counts what reaches it and keeps nothing.
class RecordingDatabase final : public database::Database {
  public:
    std::pair<database::models::Journal, platform::error::Error> GetJournalEntryForDate(
        platform::time::Time date) const override;
    platform::error::Error WriteJournalEntry(database::models::Journal journal) const override;

    mutable std::atomic<std::size_t> reads{0};
    mutable std::atomic<std::size_t> writes{0};
};

// The process logger's lines, checked one by one as they are written. An access line must be
// whole and of the form "YYYY/MM/DD HH:MM:SS <method> <URI> <route> <duration>\n"; any other
// line is kept (the first few hundred) for the test to look at. Access lines are only
// counted, so a long run does not grow.
class LogCapture {
  public:
    LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Access lines seen, by "<method> <URI> <route>".
    std::map<std::string, std::size_t> accessLines() const;
    std::size_t accessLineCount() const;
    // Lines that looked like access lines (a method of a route first) but were not whole and
    // well formed; the first few are kept in `otherLines`.
    std::size_t malformedAccessLines() const;
    std::vector<std::string> otherLines() const;
    // The first line that is not an access line and contains `text`, waiting up to `timeout`.
    std::optional<std::string> waitForOther(std::string_view text,
                                            std::chrono::milliseconds timeout);

  private:
    // Counts an access line; true for any other line, which is kept.
    bool take(std::string_view line);

    mutable std::mutex mutex_;
    std::map<std::string, std::size_t> access_;
    std::size_t accessCount_ = 0;
    std::size_t malformed_ = 0;
    // Last, so the counters exist before the first line and outlive the last.
    test_support::LogCapture others_;
};

// A route list for tests: GET "/test/panic/{date}" named "Panic", whose handler throws.
class PanicRoutes final : public veskapi::Router {
  public:
    veskapi::Routes Routes() const override;
};

// The whole request path behind a server on 127.0.0.1 with an ephemeral port, serving on its
// own threads from construction until destruction. `extra` routes are registered after the
// controller's.
class Stack {
  public:
    explicit Stack(platform::http::ServerOptions options = {}, veskapi::Router* extra = nullptr);
    ~Stack();
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;

    // Empty unless listening failed.
    const platform::error::Error& listenError() const { return listenError_; }
    std::uint16_t port() const { return backend_.server().port(); }
    const RecordingDatabase& store() const { return store_; }

  private:
    RecordingDatabase store_;
    wiring::Backend backend_;
    platform::error::Error listenError_;
    std::jthread serving_;
};

}  // namespace reliability
