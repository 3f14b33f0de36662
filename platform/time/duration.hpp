#pragma once

#include <cstdint>
#include <string>

namespace platform::time {

// The text form of a duration of `nanoseconds`: "0s", "850ns", "1.5µs" (micro sign U+00B5),
// "1.204ms", "2m0.25s", "1h0m0s". The largest unit below a second comes with up to 3 or 6
// decimals, seconds with up to 9; trailing zeros are left out. Negative values get a "-".
std::string DurationText(std::int64_t nanoseconds);

// Appends the same text to `out`, for callers that build a line in a buffer of their own.
void AppendDurationText(std::string& out, std::int64_t nanoseconds);

}  // namespace platform::time
