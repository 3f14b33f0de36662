#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/wire/request_fields.hpp"

namespace platform::http {

// An ordered multimap of answer header fields. Names compare without regard to ASCII case;
// they are written out as given. All text lives in one arena, so a writer that is reset and
// reused for the next answer on a connection allocates nothing once warmed up.
class Headers {
  public:
    struct Field {
        std::string_view name;
        std::string_view value;
    };

    // Replaces every field named `name` with one field.
    void set(std::string_view name, std::string_view value);
    // Adds a field after the existing ones.
    void add(std::string_view name, std::string_view value);
    // Removes every field named `name`.
    void del(std::string_view name);
    // The first value of `name`, if any.
    std::optional<std::string_view> get(std::string_view name) const;
    bool has(std::string_view name) const { return get(name).has_value(); }

    std::size_t size() const noexcept { return fields_.size(); }
    Field operator[](std::size_t i) const;
    void clear() noexcept;
    // Clears, and gives back the memory of an unusually large header.
    void trim() noexcept;

  private:
    struct Slot {
        std::uint32_t nameAt, nameLen, valueAt, valueLen;
    };
    std::string_view text(std::uint32_t at, std::uint32_t len) const {
        return std::string_view(arena_).substr(at, len);
    }
    std::string arena_;
    std::vector<Slot> fields_;
};

}  // namespace platform::http
