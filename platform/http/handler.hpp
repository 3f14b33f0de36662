#pragma once

#include <functional>

#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"
#include "platform/http/task.hpp"

namespace platform::http {

// A request handler: builds the answer in the writer. It may suspend (to read the body).
using HandlerFunc = std::function<Awaitable<void>(ResponseWriter&, Request&)>;

}  // namespace platform::http
