#pragma once

#include <span>
#include <string>

#include "platform/http/wire/request_fields.hpp"

namespace test_support {

// The field lines a head would carry for `fields` ("Name: value" and CRLF each), for a request
// built by hand; a RequestFields views them.
inline std::string FieldLines(std::span<const platform::http::RequestField> fields) {
    std::string lines;
    for (const auto& f : fields) {
        lines.append(f.name).append(": ").append(f.value).append("\r\n");
    }
    return lines;
}

}  // namespace test_support
