#pragma once

#include <optional>
#include <string_view>

#include "platform/json/value.hpp"

namespace veskapi {

// The result of one service operation: the HTTP status of the answer and, for a success,
// the value it carries (absent is written as null). A zero Code is sent as it is.
struct ImplResponse {
    int Code = 0;
    std::optional<platform::json::Value> Body;
};

// An ImplResponse with `code` and `body`, unchecked.
ImplResponse Response(int code, std::optional<platform::json::Value> body);

// True for an absent value and for a value equal to the zero value of its own type,
// compared member by member: the empty text, 0, false, a record whose members are all zero.
// A present optional is never zero, so a present but empty list is not.
inline bool IsZeroValue(std::nullopt_t) {
    return true;
}

inline bool IsZeroValue(const char* val) {
    return val == nullptr || *val == '\0';
}

template <class T>
bool IsZeroValue(const std::optional<T>& val) {
    return !val.has_value();
}

template <class T>
bool IsZeroValue(const T& val) {
    return val == T{};
}

}  // namespace veskapi
