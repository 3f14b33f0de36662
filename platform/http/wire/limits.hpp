#pragma once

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

}  // namespace platform::http
