#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/context.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"
#include "platform/http/wire/request_fields.hpp"

namespace test_support {

// One request built by hand as the server would hand it to a handler, and the answer being
// built for it. The target is split and its path decoded by the server's own functions, so
// the handler sees what a client sending that target would give it. Owns the text the
// request's views point into, so it is built in place and never copied or moved.
struct Exchange {
    // Throws std::invalid_argument for a target the server would refuse (answer 400 before
    // any handler): a test that builds one is wrong, not the code under test.
    Exchange(std::string_view requestMethod,
             std::string_view requestTarget,
             const std::vector<platform::http::RequestField>& fields = {},
             platform::http::BodyStream* body = nullptr);
    // A request without header fields.
    Exchange(std::string_view requestMethod,
             std::string_view requestTarget,
             platform::http::BodyStream* body)
        : Exchange(requestMethod, requestTarget, {}, body) {}
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // The answer's header field `name`, if set.
    std::optional<std::string_view> header(std::string_view name) const {
        return w.header().get(name);
    }

    std::string method, target, path;
    std::string lines;  // the field lines r.fields views
    platform::http::Context ctx;
    platform::http::Request r;
    platform::http::ResponseWriter w;
};

}  // namespace test_support
