#include "platform/json/fold.hpp"

#include <cstdint>

#include <unicode/uchar.h>

#include "platform/json/utf8.hpp"

namespace platform::json {
namespace {

// A folded code point, or an invalid byte kept apart from every code point.
std::int64_t foldedFirst(std::string_view& text) noexcept {
    const utf8::Decoded d = utf8::DecodeFirst(text);
    text.remove_prefix(d.size);
    if (!d.valid) {
        return -1 - static_cast<std::int64_t>(d.code);
    }
    return u_foldCase(static_cast<UChar32>(d.code), U_FOLD_CASE_DEFAULT);
}

}  // namespace

bool EqualSimpleFold(std::string_view a, std::string_view b) noexcept {
    while (!a.empty() && !b.empty()) {
        if (foldedFirst(a) != foldedFirst(b)) {
            return false;
        }
    }
    return a.empty() && b.empty();
}

}  // namespace platform::json
