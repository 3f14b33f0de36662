/*
 * Renders the caller's whole stack first, then bounds the text's length.
 */
#include "platform/http/server/stack_trace.hpp"

#include <boost/stacktrace.hpp>

#include "platform/http/server/limits.hpp"

namespace platform::http {

std::string StackTraceText() {
    std::string text = boost::stacktrace::to_string(boost::stacktrace::stacktrace());
    // Without this check, resize would pad a shorter text with null bytes.
    if (text.size() > kMaxTraceBytes) {
        text.resize(kMaxTraceBytes);
    }
    return text;
}

}  // namespace platform::http
