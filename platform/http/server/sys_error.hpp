#pragma once

#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace platform::http {

// The lower-case text of a system error number ("address already in use"). The C library's
// own texts differ between systems and start with a capital, so the server keeps its own
// table; numbers outside it read "errno <n>".
std::string ErrnoText(int number);

// The text of a failure of `call` ("bind: address already in use"). System errors go through
// ErrnoText; other categories keep their library's message.
std::string CallFailureText(std::string_view call, const boost::system::error_code& ec);

}  // namespace platform::http
