#pragma once

namespace platform::http {

// What a handler may know of the life of its request: the server marks it cancelled once
// the client's connection is gone. Kept apart from the request and the server so that a
// layer taking a context compiles without the I/O library.
class Context {
  public:
    bool cancelled() const noexcept { return cancelled_; }
    void cancel() noexcept { cancelled_ = true; }

  private:
    bool cancelled_ = false;
};

}  // namespace platform::http
