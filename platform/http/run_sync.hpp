#pragma once

#include "platform/http/task.hpp"

namespace platform::http {

// Runs `task` to completion on a private event loop of the calling thread, rethrowing what
// escapes it. For tests and tools that call a handler without a server.
void RunSync(Awaitable<void> task);

}  // namespace platform::http
