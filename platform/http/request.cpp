#include "platform/http/request.hpp"

#include <boost/beast/core/string.hpp>

namespace platform::http {

std::optional<std::string_view> Request::header(std::string_view name) const noexcept {
    for (const RequestField& f : fields) {
        if (boost::beast::iequals(f.name, name)) {
            return f.value;
        }
    }
    return std::nullopt;
}

}  // namespace platform::http
