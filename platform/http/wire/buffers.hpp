#pragma once

#include <cstddef>

namespace platform::http {

// A connection's buffers that an unusual request grew past this are given back when the
// request ends, so one large request does not pin memory for the connection's life.
inline constexpr std::size_t kMaxKeptBufferBytes = 64 * 1024;

// Empties `s` (a string or vector), giving its memory back when it grew past
// kMaxKeptBufferBytes. Swapped with an empty one rather than assigned from it: neither move-
// nor copy-assignment promises to free, and libstdc++'s string keeps its heap buffer when the
// source fits its small buffer.
template <class Buffer>
void ClearKeepingSmall(Buffer& s) noexcept {
    if (s.capacity() * sizeof(typename Buffer::value_type) > kMaxKeptBufferBytes) {
        Buffer().swap(s);
    }
    s.clear();
}

}  // namespace platform::http
