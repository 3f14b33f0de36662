#pragma once

#include <string>

#include "platform/http/handler.hpp"

namespace veskapi {

// The access log around one route: runs `inner`, and once it returns writes one line
// "<method> <request URI> <name> <elapsed>" through the process logger, the elapsed time
// measured on the monotonic clock around `inner` alone. No line is written when `inner`
// ends by an exception. Each call reads `inner` and `name` from the returned handler, which
// must therefore outlive the calls it starts (the router holds it for the process's life).
platform::http::HandlerFunc Logger(platform::http::HandlerFunc inner, std::string name);

}  // namespace veskapi
