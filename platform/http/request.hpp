#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "platform/error/error.hpp"
#include "platform/http/context.hpp"
#include "platform/http/task.hpp"
#include "platform/http/wire/request_head.hpp"

namespace platform::http {

// The body of a request, pulled by the handler. Nothing buffers the whole body first.
class BodyStream {
  public:
    BodyStream() = default;
    BodyStream(const BodyStream&) = delete;
    BodyStream& operator=(const BodyStream&) = delete;
    virtual ~BodyStream() = default;

    // The next bytes of the body, valid until the next call; an empty view with no error
    // means the body has ended. A failure of the connection comes back as an error.
    virtual Awaitable<error::Result<std::string_view>> readSome() = 0;
};

// Variables taken from the path by the router, for this one request. The names view the
// router's templates, the values the request's decoded path.
class PathVars {
  public:
    // Routes here have at most this many variables; more are a broken template.
    static constexpr std::size_t kMaxVars = 4;

    bool add(std::string_view name, std::string_view value) noexcept {
        if (size_ == kMaxVars) {
            return false;
        }
        vars_[size_++] = {name, value};
        return true;
    }
    std::optional<std::string_view> get(std::string_view name) const noexcept {
        for (std::size_t i = 0; i < size_; ++i) {
            if (vars_[i].first == name) {
                return vars_[i].second;
            }
        }
        return std::nullopt;
    }
    void clear() noexcept { size_ = 0; }

  private:
    std::array<std::pair<std::string_view, std::string_view>, kMaxVars> vars_{};
    std::size_t size_ = 0;
};

// One request: its head as read, and what the server adds. Every view points into storage of
// the connection that lives until the handler has returned.
struct Request : RequestHeadView {
    std::string_view remoteAddress;  // "127.0.0.1:5000", "[::1]:5000"
    BodyStream* body = nullptr;
    Context* context = nullptr;
    PathVars vars;

    // The first value of the header `name` (ASCII case ignored), if present.
    std::optional<std::string_view> header(std::string_view name) const noexcept {
        return fields.find(name);
    }
};

}  // namespace platform::http
