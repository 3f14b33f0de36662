/*
 * Puts a parsed head back to its defaults, so its storage can serve the next request.
 */
#include "platform/http/wire/request_head.hpp"

namespace platform::http {

void RequestHead::clear() noexcept {
    arena.clear();
    methodAt = methodLen = targetAt = targetLen = 0;
    pathAt = pathLen = queryAt = queryLen = 0;
    fieldsAt = fieldsLen = 0;
    versionMajor = versionMinor = 1;
    hostCount = 0;
    // Vacuously true before any Host field; hostCount tells absence apart.
    hostValid = true;
    transferEncoding = connectionClose = connectionKeepAlive = false;
    expectSeen = expectContinue = false;
}

}  // namespace platform::http
