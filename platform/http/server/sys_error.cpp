/*
 * Turns system error numbers and Boost error codes into short texts for messages.
 * CallFailureText() puts the name of the failed call in front and asks ErrnoText() for the rest
 * when the code is a system error. ErrnoText() searches a fixed table and falls back on the bare
 * number.
 */
#include "platform/http/server/sys_error.hpp"

#include <cerrno>
#include <utility>

namespace platform::http {
namespace {

struct ErrnoName {
    int number;
    std::string_view text;
};

// The failures sockets report in practice; the texts are the usual lower-case ones.
constexpr ErrnoName kErrnoTexts[] = {
    {EACCES, "permission denied"},
    {EADDRINUSE, "address already in use"},
    {EADDRNOTAVAIL, "cannot assign requested address"},
    {EAFNOSUPPORT, "address family not supported by protocol"},
    {EAGAIN, "resource temporarily unavailable"},
    {EBADF, "bad file descriptor"},
    {ECONNABORTED, "software caused connection abort"},
    {ECONNREFUSED, "connection refused"},
    {ECONNRESET, "connection reset by peer"},
    {EINTR, "interrupted system call"},
    {EINVAL, "invalid argument"},
    {EMFILE, "too many open files"},
    {ENETUNREACH, "network is unreachable"},
    {ENFILE, "too many open files in system"},
    {ENOBUFS, "no buffer space available"},
    {ENOMEM, "cannot allocate memory"},
    {ENOTSOCK, "socket operation on non-socket"},
    {EPERM, "operation not permitted"},
    {EPIPE, "broken pipe"},
    {EPROTO, "protocol error"},
    {EPROTONOSUPPORT, "protocol not supported"},
    {ETIMEDOUT, "connection timed out"},
};

}  // namespace

std::string ErrnoText(int number) {
    for (const ErrnoName& e : kErrnoTexts) {
        if (e.number == number) {
            return std::string(e.text);
        }
    }
    // A number outside the table still stays identifiable: 9999 reads "errno 9999".
    return "errno " + std::to_string(number);
}

std::string CallFailureText(std::string_view call, const boost::system::error_code& ec) {
    std::string text(call);
    text += ": ";
    // A value is an errno only within the system category. Asio's eof, for example, has a small
    // number in a category of its own, and looking that up in the table could name an unrelated
    // error.
    if (ec.category() == boost::system::system_category()) {
        text += ErrnoText(ec.value());
    } else {
        text += ec.message();
    }
    return text;
}

}  // namespace platform::http
