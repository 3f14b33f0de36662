#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace test_support {

// `bytes` for a test trace or a fuzzer's report: CR, LF and the backslash as \r, \n and \\,
// other controls and non-ASCII bytes as \xNN, cut to about `limit` characters with "...".
std::string Printable(std::string_view bytes, std::size_t limit = 240);

}  // namespace test_support
