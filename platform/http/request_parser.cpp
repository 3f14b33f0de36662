/*
 * Copies what Beast's parser reports of a request head into a RequestHead, as offsets and lengths
 * into its arena. The callbacks store the request line and then a slot for each field;
 * publishFields makes views of the slots once the arena has stopped growing. Slots and the host
 * count add up, so a head must be cleared before the next parse.
 */
#include "platform/http/request_parser.hpp"

namespace platform::http {

void RequestHead::clear() noexcept {
    arena.clear();
    slots.clear();
    fields.clear();
    methodAt = methodLen = targetAt = targetLen = 0;
    pathAt = pathLen = queryAt = queryLen = 0;
    versionMajor = versionMinor = 1;
    hostCount = 0;
}

void RequestHead::publishFields() {
    // Clearing first lets a second call rebuild the views instead of doubling them.
    fields.clear();
    for (const Slot& s : slots) {
        fields.push_back(RequestField{text(s.nameAt, s.nameLen), text(s.valueAt, s.valueLen)});
    }
}

// The header limit keeps every length far below 4 GiB, so 32-bit offsets suffice.
std::uint32_t RequestParser::store(string_view text) {
    const auto at = static_cast<std::uint32_t>(head_.arena.size());
    head_.arena.append(text.data(), text.size());
    return at;
}

void RequestParser::on_request_impl(boost::beast::http::verb,
                                    string_view methodText,
                                    string_view target,
                                    int version,
                                    error_code&) {
    head_.methodAt = store(methodText);
    head_.methodLen = static_cast<std::uint32_t>(methodText.size());
    head_.targetAt = store(target);
    head_.targetLen = static_cast<std::uint32_t>(target.size());
    // The version arrives as major times ten plus minor: 11 splits into 1 and 1, 10 into 1 and 0.
    head_.versionMajor = static_cast<unsigned>(version / 10);
    head_.versionMinor = static_cast<unsigned>(version % 10);
}

void RequestParser::on_field_impl(boost::beast::http::field name,
                                  string_view nameText,
                                  string_view value,
                                  error_code&) {
    if (name == boost::beast::http::field::host) {
        // Only counted here; checkHead rejects the head later if the count does not suit its
        // version.
        ++head_.hostCount;
    }
    RequestHead::Slot slot{};
    slot.nameAt = store(nameText);
    slot.nameLen = static_cast<std::uint32_t>(nameText.size());
    slot.valueAt = store(value);
    slot.valueLen = static_cast<std::uint32_t>(value.size());
    head_.slots.push_back(slot);
}

}  // namespace platform::http
