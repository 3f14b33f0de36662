#pragma once

#include <optional>
#include <string_view>

#include "platform/error/error.hpp"
#include "platform/http/response_writer.hpp"
#include "platform/json/value.hpp"

namespace veskapi {

// Writes a whole JSON answer: sets "Content-Type" to "application/json; charset=UTF-8",
// sends `status` (200 when absent), then the JSON text of `i` (null when absent) and one line
// feed in a single write. A value that cannot be rendered leaves the body empty and its
// error is returned; the header and status are sent regardless.
[[nodiscard]] platform::error::Error EncodeJSONResponse(
    const std::optional<platform::json::Value>& i,
    std::optional<int> status,
    platform::http::ResponseWriter& w);

// The same answer as EncodeJSONResponse for a text, without making a JSON value of it first;
// a text always renders, so there is no error.
void EncodeJSONText(std::string_view text,
                    std::optional<int> status,
                    platform::http::ResponseWriter& w);

}  // namespace veskapi
