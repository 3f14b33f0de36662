/*
 * Packs a status and an optional body, moved, into one result.
 */
#include "veskapi/helpers.hpp"

#include <utility>

namespace veskapi {

ImplResponse Response(int code, std::optional<platform::json::Value> body) {
    return ImplResponse{code, std::move(body)};
}

}  // namespace veskapi
