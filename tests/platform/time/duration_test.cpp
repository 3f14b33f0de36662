/*
 * Checks the text made from a nanosecond count, from zero through each change of unit to both ends
 * of the signed 64-bit range.
 */
#include "platform/time/duration.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

using platform::time::DurationText;

constexpr std::int64_t kUs = 1000;
constexpr std::int64_t kMs = 1000 * kUs;
constexpr std::int64_t kS = 1000 * kMs;
constexpr std::int64_t kMin = 60 * kS;
constexpr std::int64_t kH = 60 * kMin;

TEST(DurationText, Table) {
    // Below one second a single unit carries the fraction; from one second up, lower units stay
    // even when zero, as in `1h0m0s`. The minimum has no positive counterpart in 64 signed bits,
    // so its last digit is 8 where the maximum has 7.
    const struct {
        std::int64_t ns;
        const char* text;
    } cases[] = {
        {0, "0s"},
        {1, "1ns"},
        {850, "850ns"},
        {999, "999ns"},
        {1000, "1\xC2\xB5s"},
        {1500, "1.5\xC2\xB5s"},
        {999999, "999.999\xC2\xB5s"},
        {1204000, "1.204ms"},
        {2 * kMs, "2ms"},
        {kS - 1, "999.999999ms"},
        {kS, "1s"},
        {kS + kS / 2, "1.5s"},
        {kS + 1, "1.000000001s"},
        {61 * kS, "1m1s"},
        {120 * kS + kS / 4, "2m0.25s"},
        {kH, "1h0m0s"},
        {90 * kMin + 5 * kS, "1h30m5s"},
        {100 * kH, "100h0m0s"},
        {-1500, "-1.5\xC2\xB5s"},
        {std::numeric_limits<std::int64_t>::max(), "2562047h47m16.854775807s"},
        {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ns);
        EXPECT_EQ(DurationText(c.ns), c.text);
    }
}

}  // namespace
