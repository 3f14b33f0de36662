#pragma once

#include "platform/http/task.hpp"

namespace test_support {

// Runs `task` to completion on a private event loop of the calling thread, rethrowing what
// escapes it: a handler called without a server, by a test or a fuzz target.
void RunSync(platform::http::Awaitable<void> task);

}  // namespace test_support
