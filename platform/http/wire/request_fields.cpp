/*
 * Reads names and values straight out of the field lines, moving from LF to LF. Each dereference
 * or find() searches the text again.
 */
#include "platform/http/wire/request_fields.hpp"

#include <algorithm>

#include <boost/beast/core/string.hpp>

#include "platform/http/wire/chars.hpp"

namespace platform::http {

bool EqualFold(std::string_view a, std::string_view b) noexcept {
    return boost::beast::iequals(a, b);
}

RequestField RequestFields::Iterator::operator*() const noexcept {
    const std::size_t colon = rest_.find(':');
    // Searching from the colon bounds the value by its own line's CR.
    const std::size_t cr = rest_.find('\r', colon);
    return RequestField{rest_.substr(0, colon),
                        chars::TrimBlanks(rest_.substr(colon + 1, cr - colon - 1))};
}

RequestFields::Iterator& RequestFields::Iterator::operator++() noexcept {
    const std::size_t lf = rest_.find('\n');
    // After the last line the view is empty but its pointer stands at the end of the lines, which
    // is what equality with end() compares.
    rest_.remove_prefix(lf == std::string_view::npos ? rest_.size() : lf + 1);
    return *this;
}

std::size_t RequestFields::size() const noexcept {
    return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), '\n'));
}

std::optional<std::string_view> RequestFields::find(std::string_view name) const noexcept {
    for (const RequestField f : *this) {
        if (EqualFold(f.name, name)) {
            return f.value;
        }
    }
    return std::nullopt;
}

}  // namespace platform::http
