#pragma once

#include <chrono>
#include <cstddef>

// The serving's own limits; the framing's are in wire/limits.hpp, the time limits a server is
// given in ServerOptions.
namespace platform::http {

// One read asks for this much; a page keeps small requests in one read.
inline constexpr std::size_t kReadChunkBytes = 4096;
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

}  // namespace platform::http
