#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace platform {

// Writes all of `bytes` to `fd`, going on after short writes and after a signal interrupted
// the call. Any other failure drops the rest: the callers (the logger, the store's
// diagnostics) have nowhere left to report it. Header-only: those live in different libraries.
inline void WriteAll(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace platform
