#pragma once

#include "platform/http/handler.hpp"

namespace platform::cors {

// An open cross-origin filter: a request with a non-empty "Origin" gets
// "Access-Control-Allow-Origin: *" on its answer, whatever the origin; nothing else is added.
http::HandlerFunc NewFilter(http::HandlerFunc inner);

}  // namespace platform::cors
