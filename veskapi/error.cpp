/*
 * Builds the two error kinds the controller raises itself and turns an error into a JSON string
 * answer with a matching status.
 */
#include "veskapi/error.hpp"

#include <cassert>
#include <string>

#include "veskapi/encode_json_response.hpp"

namespace veskapi {

platform::error::Error ParsingError(platform::error::Error err) {
    // Copied before `err` is moved into the new error as its cause.
    std::string text(err.message());
    return platform::error::Error(kParsingError, std::move(text), std::move(err));
}

platform::error::Error RequiredError(std::string_view field) {
    return platform::error::Error(kRequiredError,
                                  "required field '" + std::string(field) + "' is zero value.");
}

void DefaultErrorHandler(platform::http::ResponseWriter& w,
                         platform::http::Request&,
                         const platform::error::Error& err,
                         const ImplResponse* result) {
    int status = 0;
    if (err.is(kParsingError)) {
        status = 400;
    } else if (err.is(kRequiredError)) {
        status = 422;
    } else {
        // Only the two kinds above ever come without a result.
        assert(result != nullptr);
        // Where assertions are compiled out, a missing result still gives a 500 instead of a null
        // dereference.
        status = result != nullptr ? result->Code : 500;
    }
    EncodeJSONText(err.message(), status, w);
}

}  // namespace veskapi
