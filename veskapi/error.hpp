#pragma once

#include <functional>
#include <string_view>

#include "platform/error/error.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"
#include "veskapi/helpers.hpp"

namespace veskapi {

// The two failures the API frame answers itself: a body that cannot be read (400) and a
// required member holding its zero value (422). Kinds are tested on the error itself.
inline constexpr platform::error::Kind kParsingError{"ParsingError"};
inline constexpr platform::error::Kind kRequiredError{"RequiredError"};

// A ParsingError around the reading failure `err`: the same text, with `err` as its cause.
platform::error::Error ParsingError(platform::error::Error err);

// A RequiredError for the member with JSON key `field`:
// "required field '<field>' is zero value."
platform::error::Error RequiredError(std::string_view field);

// Answers a failed request. `result` is the operation's result, or null when the failure
// came before any operation ran (then `err` is a ParsingError or a RequiredError).
using ErrorHandler = std::function<void(platform::http::ResponseWriter& w,
                                        platform::http::Request& r,
                                        const platform::error::Error& err,
                                        const ImplResponse* result)>;

// Writes the error's text as a JSON string: 400 for a ParsingError, 422 for a
// RequiredError, the result's Code for anything else (an error that merely wraps one of the
// two kinds counts as anything else). The result's Body is never written.
void DefaultErrorHandler(platform::http::ResponseWriter& w,
                         platform::http::Request& r,
                         const platform::error::Error& err,
                         const ImplResponse* result);

}  // namespace veskapi
