#include "platform/http/response_writer.hpp"

#include "platform/http/wire/limits.hpp"

namespace platform::http {

void ResponseWriter::trim() noexcept {
    reset();
    header_.trim();
    ClearKeepingSmall(body_);
}

}  // namespace platform::http
