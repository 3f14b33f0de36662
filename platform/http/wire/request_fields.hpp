#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

namespace platform::http {

// True when the two header names are equal without regard to ASCII case.
bool EqualFold(std::string_view a, std::string_view b) noexcept;

// One request header field as received.
struct RequestField {
    std::string_view name;
    std::string_view value;

    bool operator==(const RequestField&) const = default;
};

// The header fields of a request, read from the field lines of its head as they are asked
// for. Nothing is stored per field: a head of many small fields costs what its bytes cost, so
// a client cannot make the server hold a multiple of what it sent.
class RequestFields {
  public:
    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = RequestField;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = RequestField;

        Iterator() = default;
        RequestField operator*() const noexcept;
        Iterator& operator++() noexcept;
        Iterator operator++(int) noexcept {
            Iterator was = *this;
            ++*this;
            return was;
        }
        bool operator==(const Iterator& o) const noexcept { return rest_.data() == o.rest_.data(); }

      private:
        friend class RequestFields;
        explicit Iterator(std::string_view rest) noexcept : rest_(rest) {}
        std::string_view rest_;  // from the current line to the end of the field lines
    };

    RequestFields() = default;
    // `lines` views field lines of the form "name:" OWS value OWS CRLF, one after another,
    // without folds and without the empty line that ends a head; it must outlive this view.
    explicit RequestFields(std::string_view lines) noexcept : lines_(lines) {}

    Iterator begin() const noexcept { return Iterator(lines_); }
    Iterator end() const noexcept { return Iterator(lines_.substr(lines_.size())); }
    bool empty() const noexcept { return lines_.empty(); }
    // Counts the fields, reading every line.
    std::size_t size() const noexcept;
    // The first value of the field `name` (ASCII case ignored), if present.
    std::optional<std::string_view> find(std::string_view name) const noexcept;

  private:
    std::string_view lines_;
};

}  // namespace platform::http
