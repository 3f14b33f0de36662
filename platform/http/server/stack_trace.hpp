#pragma once

#include <string>

namespace platform::http {

// The stack of the calling thread as text, cut to at most kMaxTraceBytes.
std::string StackTraceText();

}  // namespace platform::http
