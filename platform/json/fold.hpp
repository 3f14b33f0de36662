#pragma once

#include <string_view>

namespace platform::json {

// Whether two UTF-8 texts are equal under Unicode simple case folding, character by
// character (so the Kelvin sign U+212A equals "k"). Bytes that are not valid UTF-8 compare
// as themselves.
bool EqualSimpleFold(std::string_view a, std::string_view b) noexcept;

}  // namespace platform::json
