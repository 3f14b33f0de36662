/*
 * Runs the request path inside the test process and sorts what it logs. A Stack listens on a
 * loopback port, then serves on its own thread until its destructor stops the server, while a
 * RecordingDatabase counts the calls that get as far as the store. LogCapture looks at log lines
 * as they are written: well-formed access lines become counts per method, URI and route, and the
 * rest stay available as text. The counters share one mutex, as lines can arrive while a test
 * reads them.
 */
#include "tests/reliability/stack.hpp"

#include <functional>
#include <regex>
#include <stdexcept>

namespace reliability {
namespace {

constexpr std::size_t kKeptOtherLines = 256;

// Date and time, method, URI (no blank, no line break), route, duration text, one line feed.
const std::regex& accessLineForm() {
    static const std::regex form(
        R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (GET|DELETE|POST) (/\S*) )"
        R"((GetJournalEntryForDate|DeleteJournalEntryForDate|WriteJournalEntryForDate|Panic) )"
        R"((\d+h)?(\d+m)?\d+(\.\d+)?(ns|µs|ms|s)\n)",
        std::regex::optimize);
    return form;
}

// Relies on the regex having limited the route to four names, so a prefix is enough: GET with
// DeleteJournalEntryForDate fails because the name does not start with "Get".
bool routeFitsMethod(std::string_view method, std::string_view route) {
    return route == "Panic" ? method == "GET"
                            : route.starts_with(method == "POST"  ? "Write"
                                                : method == "GET" ? "Get"
                                                                  : "Delete");
}

// The list refers to the caller's router and does not own it; null gives an empty list.
std::vector<std::reference_wrapper<veskapi::Router>> extraRoutes(veskapi::Router* extra) {
    if (extra == nullptr) {
        return {};
    }
    return {std::ref(*extra)};
}

bool startsLikeAccessLine(std::string_view line) {
    const std::string_view message = test_support::LogMessage(line);
    return message.starts_with("GET ") || message.starts_with("DELETE ") ||
           message.starts_with("POST ");
}

}  // namespace

std::string GetRequest(std::string_view target) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: h\r\n\r\n";
}

std::string PostRequest(std::string_view target, std::string_view body) {
    return "POST " + std::string(target) +
           " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
}

std::pair<database::models::Journal, platform::error::Error>
RecordingDatabase::GetJournalEntryForDate(platform::time::Time /*date*/) const {
    ++reads;
    return {database::models::Journal{}, {}};
}

platform::error::Error RecordingDatabase::WriteJournalEntry(
    database::models::Journal /*journal*/) const {
    ++writes;
    return {};
}

LogCapture::LogCapture()
    : others_([this](std::string_view line) { return take(line); }, kKeptOtherLines) {}

// Runs as the filter of `others_`. The matching is done before the lock is taken, so the mutex
// covers only the counter updates.
bool LogCapture::take(std::string_view line) {
    std::cmatch m;
    const bool access = startsLikeAccessLine(line);
    const bool wellFormed =
        access && std::regex_match(line.begin(), line.end(), m, accessLineForm()) &&
        routeFitsMethod(std::string_view(m[1].first, static_cast<std::size_t>(m[1].length())),
                        std::string_view(m[3].first, static_cast<std::size_t>(m[3].length())));
    std::lock_guard lock(mutex_);
    if (wellFormed) {
        ++accessCount_;
        ++access_[m[1].str() + " " + m[2].str() + " " + m[3].str()];
        return false;
    }
    // A line that starts like an access line but fails the form is both counted here and kept as
    // text.
    malformed_ += access ? 1 : 0;
    return true;
}

std::map<std::string, std::size_t> LogCapture::accessLines() const {
    std::lock_guard lock(mutex_);
    return access_;
}

std::size_t LogCapture::accessLineCount() const {
    std::lock_guard lock(mutex_);
    return accessCount_;
}

std::size_t LogCapture::malformedAccessLines() const {
    std::lock_guard lock(mutex_);
    return malformed_;
}

std::vector<std::string> LogCapture::otherLines() const {
    return others_.lines();
}

std::optional<std::string> LogCapture::waitForOther(std::string_view text,
                                                    std::chrono::milliseconds timeout) {
    return others_.waitFor(text, timeout);
}

veskapi::Routes PanicRoutes::Routes() const {
    return {{"Panic",
             "GET",
             "/test/panic/{date}",
             [](platform::http::ResponseWriter&,
                platform::http::Request&) -> platform::http::Awaitable<void> {
                 throw std::runtime_error("handler failed on purpose");
                 // Not reached, but its presence makes the lambda a coroutine, so the exception
                 // goes through the coroutine's promise instead of straight out of the call.
                 co_return;
             }}};
}

Stack::Stack(platform::http::ServerOptions options, veskapi::Router* extra)
    : backend_(store_, options, extraRoutes(extra)) {
    // Listening comes before the thread starts, so the port is bound once the constructor returns.
    // After a failure no thread is started.
    listenError_ = backend_.server().listen("127.0.0.1:0");
    if (!listenError_) {
        serving_ = std::jthread([this] { static_cast<void>(backend_.server().serve()); });
    }
}

Stack::~Stack() {
    // stop() has to come first: `serving_` is the last member, so it is destroyed first and its
    // join waits for serve() to return, while `backend_` and `store_` still exist.
    backend_.server().stop();
}

}  // namespace reliability
