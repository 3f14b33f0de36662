#pragma once

#include <string>
#include <string_view>

#include "platform/error/error.hpp"
#include "platform/json/value.hpp"

namespace platform::json {

// Appends `text` as a JSON string that is safe inside HTML: the double quote and the
// backslash get a backslash; \n \r \t; other bytes below 0x20 as \u00xx; <, > and & as
// \u003c, \u003e and \u0026; U+2028 and U+2029 escaped; each byte that is not part of valid
// UTF-8 as \ufffd. Everything else is copied unchanged.
void AppendString(std::string& out, std::string_view text);

// The compact JSON text of `value`, without white space between tokens and without a final
// line feed. Fails, writing nothing, on a number that JSON cannot express (NaN, infinities):
// "json: unsupported value: NaN".
[[nodiscard]] error::Result<std::string> Render(const Value& value);

// Appends the text of `value` to `out`, for callers that reuse a buffer. On failure `out` is
// left as it was.
[[nodiscard]] error::Error RenderTo(std::string& out, const Value& value);

}  // namespace platform::json
