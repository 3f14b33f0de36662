#include "platform/time/duration.hpp"

#include <array>

namespace platform::time {
namespace {

// Room for "-2562047h47m16.854775808s", the longest text an int64 gives.
constexpr std::size_t kMaxDurationBytes = 32;

class Backwards {
  public:
    void put(char c) { buf_[--pos_] = c; }
    void put(const char* text, std::size_t n) {
        while (n > 0) {
            put(text[--n]);
        }
    }
    // Writes the low `digits` decimal digits of v as a fraction, dropping trailing zeros and
    // the point itself when all are zero; returns what is left of v.
    std::uint64_t fraction(std::uint64_t v, int digits) {
        bool any = false;
        for (int i = 0; i < digits; ++i) {
            const auto digit = static_cast<char>(v % 10);
            any = any || digit != 0;
            if (any) {
                put(static_cast<char>('0' + digit));
            }
            v /= 10;
        }
        if (any) {
            put('.');
        }
        return v;
    }
    void integer(std::uint64_t v) {
        do {
            put(static_cast<char>('0' + v % 10));
            v /= 10;
        } while (v > 0);
    }
    std::string_view text() const { return {buf_.data() + pos_, buf_.size() - pos_}; }

  private:
    std::array<char, kMaxDurationBytes> buf_{};
    std::size_t pos_ = kMaxDurationBytes;
};

constexpr std::uint64_t kMicrosecond = 1000;
constexpr std::uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr std::uint64_t kSecond = 1000 * kMillisecond;

}  // namespace

void AppendDurationText(std::string& out, std::int64_t nanoseconds) {
    const bool negative = nanoseconds < 0;
    // Negating in unsigned arithmetic also covers the smallest int64.
    std::uint64_t u = static_cast<std::uint64_t>(nanoseconds);
    if (negative) {
        u = ~u + 1;
    }
    Backwards b;
    b.put('s');
    if (u == 0) {
        b.put('0');
    } else if (u < kSecond) {
        int digits = 0;
        if (u < kMicrosecond) {
            b.put('n');
        } else if (u < kMillisecond) {
            b.put("\xC2\xB5", 2);
            digits = 3;
        } else {
            b.put('m');
            digits = 6;
        }
        b.integer(b.fraction(u, digits));
    } else {
        u = b.fraction(u, 9);
        b.integer(u % 60);
        u /= 60;
        if (u > 0) {
            b.put('m');
            b.integer(u % 60);
            u /= 60;
            if (u > 0) {
                b.put('h');
                b.integer(u);
            }
        }
    }
    if (negative) {
        b.put('-');
    }
    out.append(b.text());
}

std::string DurationText(std::int64_t nanoseconds) {
    std::string out;
    AppendDurationText(out, nanoseconds);
    return out;
}

}  // namespace platform::time
