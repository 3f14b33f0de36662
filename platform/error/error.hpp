#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::error {

// An error kind is the address of a constant of this type: kinds are compared by identity,
// so any layer can declare its own without a central list.
struct Kind {
    std::string_view name;
};

// The one error value of the project. Empty means success. Otherwise it carries a message
// text, an optional kind and an optional wrapped cause. Copies share the same immutable
// state, so passing an error around costs one reference count.
class [[nodiscard]] Error {
  public:
    Error() = default;
    explicit Error(std::string message);
    Error(const Kind& kind, std::string message);
    // An error of `kind` whose text is `message` and which wraps `cause`.
    Error(const Kind& kind, std::string message, Error cause);

    explicit operator bool() const noexcept { return rep_ != nullptr; }
    // The message text; empty for success.
    std::string_view message() const noexcept;
    // The wrapped error, or success when there is none.
    Error cause() const;
    // True when this error itself has `kind`; wrapped causes are not consulted.
    bool is(const Kind& kind) const noexcept;
    // True when this error or any error it wraps has `kind`.
    bool wraps(const Kind& kind) const noexcept;

  private:
    struct Rep;
    std::shared_ptr<const Rep> rep_;
};

// The failure side of a Result, made with Fail().
struct Unexpected {
    Error error;
};

inline Unexpected Fail(Error err) {
    return Unexpected{std::move(err)};
}

// A value or the error that stopped it: the shape of std::expected<T, Error>, kept as a type of
// our own because the clang used for fuzzing does not provide std::expected with this library.
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit like std::expected
    Result(Unexpected failure) : error_(std::move(failure.error)) {}  // NOLINT

    bool has_value() const noexcept { return value_.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T&& operator*() && { return std::move(*value_); }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    template <class U>
    T value_or(U&& fallback) const& {
        return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
    }

    // Compares like std::expected: equal to a value only when holding an equal value.
    template <class U>
    friend bool operator==(const Result& r, const U& v) {
        return r.has_value() && *r == v;
    }

    // The error; empty while there is a value.
    const Error& error() const noexcept { return error_; }

  private:
    std::optional<T> value_;
    Error error_;
};

}  // namespace platform::error
