#pragma once

#include <cstddef>
#include <string_view>

#include "fuzz/http_compare.hpp"

// The two sides of the differential check, each reading one input as a connection would:
// request after request, as long as the connection stays open for another.
namespace fuzz::http {

// More pipelined requests than this say nothing new about where one ends.
inline constexpr std::size_t kMaxMessages = 8;

// Our reader, driven as a connection drives it: the head until it is judged, then the body.
Framing ReadWithOurs(std::string_view bytes, std::size_t maxMessages = kMaxMessages);

// The http_parser C library as Debian builds it (without its strict checks, so it takes any
// two bytes where CR LF ends chunk data), with the same header limit as ours.
Framing ReadWithHttpParser(std::string_view bytes, std::size_t maxMessages = kMaxMessages);

}  // namespace fuzz::http
