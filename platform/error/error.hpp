#pragma once

#include <expected>
#include <memory>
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

// A value or the error that stopped it.
template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error err) {
    return std::unexpected<Error>(std::move(err));
}

}  // namespace platform::error
