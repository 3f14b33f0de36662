/*
 * Answers header lookups on a request from its parsed fields.
 */
#include "platform/http/request.hpp"

namespace platform::http {

std::optional<std::string_view> Request::header(std::string_view name) const noexcept {
    return fields.find(name);
}

}  // namespace platform::http
