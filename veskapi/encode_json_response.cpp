// Kept apart from routers.cpp so that the answer helpers do not pull in the router.
#include "veskapi/routers.hpp"

#include "platform/json/writer.hpp"

#include <string>

namespace veskapi {

platform::error::Error EncodeJSONResponse(const std::optional<platform::json::Value>& i,
                                          std::optional<int> status,
                                          platform::http::ResponseWriter& w) {
    w.header().set("Content-Type", "application/json; charset=UTF-8");
    w.writeHeader(status.value_or(200));
    platform::error::Result<std::string> text =
        i.has_value() ? platform::json::Render(*i) : std::string("null");
    if (!text) {
        return text.error();
    }
    text->push_back('\n');
    w.write(*text);
    return {};
}

}  // namespace veskapi
