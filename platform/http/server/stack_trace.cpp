/*
 * Captures the calling thread's stack through Boost.Stacktrace; cutting the text at its end keeps
 * the innermost frames, printed first.
 */
#include "platform/http/server/stack_trace.hpp"

#include <boost/stacktrace.hpp>

#include "platform/http/wire/limits.hpp"

namespace platform::http {

std::string StackTraceText() {
    std::string text = boost::stacktrace::to_string(boost::stacktrace::stacktrace());
    if (text.size() > kMaxTraceBytes) {
        text.resize(kMaxTraceBytes);
    }
    return text;
}

}  // namespace platform::http
