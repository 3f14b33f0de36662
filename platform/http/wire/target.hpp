#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

// The parts of a request target, viewing the target's own bytes.
struct TargetParts {
    std::string_view path;      // still percent-encoded
    std::string_view rawQuery;  // after the first "?", empty when none
};

// Splits origin-form ("/a/b?q"), absolute-form ("http://host/a?q"), "*" and, for CONNECT,
// authority-form ("host:443", which has no path). Nothing on failure: a target of another
// form, or one holding a control character, a space or the delete byte.
std::optional<TargetParts> SplitTarget(std::string_view method, std::string_view target);

// Appends the percent-decoded `encoded` to `out`; false on a malformed "%" escape, in which
// case `out` holds a partial result.
bool AppendPercentDecoded(std::string& out, std::string_view encoded);

}  // namespace platform::http
