/*
 * Keeps answer header fields as offsets into one text arena, so its growth leaves existing slots
 * valid. Adding appends text and a slot, removal drops only the slot, and lookups build views that
 * a later addition or clear can leave dangling.
 */
#include "platform/http/headers.hpp"

#include <algorithm>

#include "platform/http/wire/buffers.hpp"

namespace platform::http {

void Headers::set(std::string_view name, std::string_view value) {
    // Old slots go first, so a replaced field moves to the end of the order.
    del(name);
    add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
    // Taken before the append: "Connection" with "close" in an empty arena gives the slot {0, 10,
    // 10, 5}.
    const auto at = static_cast<std::uint32_t>(arena_.size());
    arena_.append(name).append(value);
    fields_.push_back(Slot{at,
                           static_cast<std::uint32_t>(name.size()),
                           at + static_cast<std::uint32_t>(name.size()),
                           static_cast<std::uint32_t>(value.size())});
}

void Headers::del(std::string_view name) {
    // The arena keeps the bytes of removed fields until clear(); answers have few headers.
    std::erase_if(fields_,
                  [&](const Slot& s) { return EqualFold(text(s.nameAt, s.nameLen), name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const Slot& s : fields_) {
        if (EqualFold(text(s.nameAt, s.nameLen), name)) {
            return text(s.valueAt, s.valueLen);
        }
    }
    return std::nullopt;
}

Headers::Field Headers::operator[](std::size_t i) const {
    const Slot& s = fields_[i];
    return Field{text(s.nameAt, s.nameLen), text(s.valueAt, s.valueLen)};
}

void Headers::clear() noexcept {
    // Both are emptied together, since a slot left behind would point past the arena's end.
    arena_.clear();
    fields_.clear();
}

void Headers::trim() noexcept {
    ClearKeepingSmall(arena_);
    ClearKeepingSmall(fields_);
}

}  // namespace platform::http
