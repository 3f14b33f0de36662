#include "platform/http/request.hpp"

#include "platform/http/headers.hpp"

namespace platform::http {

std::optional<std::string_view> Request::header(std::string_view name) const noexcept {
    for (const RequestField& f : fields) {
        if (EqualFold(f.name, name)) {
            return f.value;
        }
    }
    return std::nullopt;
}

}  // namespace platform::http
