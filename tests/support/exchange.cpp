/*
 * Builds a handler's request from plain text: the target is split and decoded first, then the
 * request's fields are pointed at the strings this object owns.
 */
#include "tests/support/exchange.hpp"

#include <stdexcept>

#include "platform/http/wire/target.hpp"
#include "tests/support/field_lines.hpp"

namespace test_support {

Exchange::Exchange(std::string_view requestMethod,
                   std::string_view requestTarget,
                   const std::vector<platform::http::RequestField>& fields,
                   platform::http::BodyStream* body)
    : method(requestMethod), target(requestTarget), lines(FieldLines(fields)) {
    // Passes the member strings, not the parameters, so that views into the target last as long as
    // the object.
    const auto parts = platform::http::SplitTarget(method, target);
    if (!parts || !platform::http::AppendPercentDecoded(path, parts->path)) {
        throw std::invalid_argument("the server would refuse the target " + target);
    }
    r.method = method;
    r.target = target;
    r.path = path;
    r.rawQuery = parts->rawQuery;
    r.fields = platform::http::RequestFields(lines);
    r.body = body;
    r.context = &ctx;
}

}  // namespace test_support
