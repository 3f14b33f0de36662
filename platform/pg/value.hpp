#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace platform::pg {

using Bytes = std::vector<std::byte>;

// A value as it comes from or goes to a column, by kind. The first alternative is SQL NULL.
using Value = std::variant<std::monostate, std::string, Bytes, std::int64_t, double, bool>;

// The value as text for messages: NULL as "<nil>", text and bytes as they are, numbers in
// decimal, booleans as "true"/"false".
std::string ValueText(const Value& value);

}  // namespace platform::pg
