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
// An answer up to this size leaves in the first flight of any TCP connection (the initial
// window is at least 4,380 bytes at the usual segment size, RFC 3390, and ten segments since
// RFC 6928), so by the time it is written the client has it or it is on the wire, and a reset
// that later client bytes would cause has nothing left to destroy. Only a larger answer makes
// closing ask the kernel whether any of it is still waiting to be sent or acknowledged.
inline constexpr std::size_t kAnswerInFirstFlightBytes = 4096;
// A stack trace in the panic line is cut at this size.
inline constexpr std::size_t kMaxTraceBytes = 65536;

}  // namespace platform::http
