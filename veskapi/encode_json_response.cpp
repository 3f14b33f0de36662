// Kept apart from routers.cpp so that the answer helpers do not pull in the router.
#include "veskapi/encode_json_response.hpp"

#include <string>

#include "platform/json/writer.hpp"

namespace veskapi {

namespace {

constexpr int kDefaultStatus = 200;

void startAnswer(std::optional<int> status, platform::http::ResponseWriter& w) {
    w.header().set("Content-Type", "application/json; charset=UTF-8");
    w.writeHeader(status.value_or(kDefaultStatus));
}

// Answers are rendered into one buffer per thread, so an answer allocates nothing once the
// buffer has grown to its usual size...
std::string& scratch() {
    thread_local std::string buffer;
    buffer.clear();
    return buffer;
}

// ...but what an unusually large one grew is given back after it: an error text can echo a
// key of a body up to its limit, and the thread would otherwise keep that much for its life.
constexpr std::size_t kMaxKeptScratchBytes = 64 * 1024;

void finishAnswer(std::string& text, platform::http::ResponseWriter& w) {
    text.push_back('\n');
    w.write(text);
    if (text.capacity() > kMaxKeptScratchBytes) {
        std::string().swap(text);
    }
}

}  // namespace

platform::error::Error EncodeJSONResponse(const std::optional<platform::json::Value>& i,
                                          std::optional<int> status,
                                          platform::http::ResponseWriter& w) {
    startAnswer(status, w);
    std::string& text = scratch();
    if (!i.has_value()) {
        text = "null";
    } else if (platform::error::Error err = platform::json::RenderTo(text, *i)) {
        return err;
    }
    finishAnswer(text, w);
    return {};
}

void EncodeJSONText(std::string_view text,
                    std::optional<int> status,
                    platform::http::ResponseWriter& w) {
    startAnswer(status, w);
    std::string& out = scratch();
    platform::json::AppendString(out, text);
    finishAnswer(out, w);
}

}  // namespace veskapi
