#pragma once

#include <string>
#include <string_view>

#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"

namespace platform::router {

// The request URL as the client gave it, with its path replaced by `path` (percent-encoded
// afresh): the scheme and authority of an absolute-form target, the path, and "?" with the
// raw query when the target had a "?".
std::string RequestUrlWithPath(const http::Request& r, std::string_view path);

// The Location of the cleaning redirect: the request URL with the cleaned path.
std::string CleaningLocation(const http::Request& r);

// The Location of the strict-slash redirect: the request URL with the final "/" of its path
// removed (`wantSlash` false) or added (`wantSlash` true). `r.path` must be clean.
std::string StrictSlashLocation(const http::Request& r, bool wantSlash);

// A 301 to `location`. Only a GET answer carries the short HTML link body and its type.
void WriteMovedPermanently(http::ResponseWriter& w,
                           std::string_view method,
                           std::string_view location);

}  // namespace platform::router
