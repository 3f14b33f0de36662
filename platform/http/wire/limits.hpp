#pragma once

#include <chrono>
#include <cstddef>

namespace platform::http {

// The request line and header together may take this many bytes...
inline constexpr std::size_t kMaxHeaderBytes = 1 << 20;
// ...and this many more are read before the limit is declared, so a header just over the
// limit still gets its 431 instead of a cut connection.
inline constexpr std::size_t kHeaderSlackBytes = 4096;
inline constexpr std::size_t kHeaderReadLimitBytes = kMaxHeaderBytes + kHeaderSlackBytes;
// The most a connection ever buffers: a header, a chunk-size line or a trailer must fit.
inline constexpr std::size_t kMaxBufferedBytes = kHeaderReadLimitBytes;
// One read asks for this much; a page keeps small requests in one read.
inline constexpr std::size_t kReadChunkBytes = 4096;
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
// Body bytes a handler left unread are read and dropped up to this amount to keep the
// connection; a client sending more is cheaper to disconnect than to drain.
inline constexpr std::size_t kMaxDiscardBytes = 256 * 1024;
// After the last answer on a connection the server stops sending and keeps reading for at
// most this long, so that unread client bytes do not make the kernel reset the connection
// and destroy the answer in flight.
inline constexpr std::chrono::milliseconds kLingerTimeout{500};
inline constexpr std::size_t kMaxLingerBytes = 1 << 20;
// A stack trace in the panic line is cut at this size.
inline constexpr std::size_t kMaxTraceBytes = 65536;

// A request header must be complete this long after its first byte.
inline constexpr std::chrono::seconds kReadHeaderTimeout{60};
// A keep-alive connection waiting for its next request is closed after this long.
inline constexpr std::chrono::seconds kIdleTimeout{120};
// A body read or an answer write that makes no progress for this long ends the connection.
inline constexpr std::chrono::seconds kIoTimeout{60};

}  // namespace platform::http
