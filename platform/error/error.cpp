/*
 * Keeps each failure in an immutable record shared by its copies; a wrapped cause is a handle to
 * an earlier record, so errors form a chain that ends at an empty handle.
 */
#include "platform/error/error.hpp"

namespace platform::error {

struct Error::Rep {
    // Null when the error was built from a message alone, so no kind matches it.
    const Kind* kind;
    std::string message;
    Error cause;
};

Error::Error(std::string message)
    : rep_(std::make_shared<const Rep>(Rep{nullptr, std::move(message), {}})) {}

Error::Error(const Kind& kind, std::string message)
    : rep_(std::make_shared<const Rep>(Rep{&kind, std::move(message), {}})) {}

Error::Error(const Kind& kind, std::string message, Error cause)
    : rep_(std::make_shared<const Rep>(Rep{&kind, std::move(message), std::move(cause)})) {}

// The view points into the shared record and stays valid only while some copy of this error lives.
std::string_view Error::message() const noexcept {
    return rep_ ? std::string_view(rep_->message) : std::string_view();
}

Error Error::cause() const {
    return rep_ ? rep_->cause : Error();
}

bool Error::is(const Kind& kind) const noexcept {
    return rep_ && rep_->kind == &kind;
}

bool Error::wraps(const Kind& kind) const noexcept {
    // Raw pointers suffice: this error's own handle keeps the whole chain alive during the walk.
    for (const Rep* r = rep_.get(); r != nullptr; r = r->cause.rep_.get()) {
        if (r->kind == &kind) {
            return true;
        }
    }
    return false;
}

}  // namespace platform::error
