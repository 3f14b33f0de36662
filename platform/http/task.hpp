#pragma once

#include <boost/asio/awaitable.hpp>

namespace platform::http {

// The coroutine type of every handler and body read. Layers above the server name it through
// this alias only, so none of them spells the I/O library's types.
template <class T = void>
using Awaitable = boost::asio::awaitable<T>;

}  // namespace platform::http
