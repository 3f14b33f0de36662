/*
 * Empties a used writer and returns the memory of a large body.
 */
#include "platform/http/response_writer.hpp"

#include "platform/http/wire/buffers.hpp"

namespace platform::http {

void ResponseWriter::trim() noexcept {
    reset();
    header_.trim();
    ClearKeepingSmall(body_);
}

}  // namespace platform::http
