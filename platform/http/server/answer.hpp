#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "platform/http/response_writer.hpp"

namespace platform::http {

// The reason phrase of `status` ("Not Found"); empty for codes without one.
std::string_view StatusText(int status);

// The current time as an HTTP date ("Mon, 02 Jan 2006 15:04:05 GMT"), formatted at most once
// a second: each loop has one, as every answer needs the date.
class HttpDate {
  public:
    // Valid until the next call.
    std::string_view now();

  private:
    std::time_t second_ = -1;
    std::string text_;
};

// How the answer goes out: the protocol minor version of the request and whether the body is
// left out (HEAD).
struct AnswerForm {
    unsigned versionMinor = 1;
    bool headOnly = false;
};

// Appends the whole answer to `out`: the status line with its reason phrase, the handler's
// headers in the order it set them (names as given), then "Date" and "Content-Length" unless
// the handler set them, then the body. A "Content-Length" that disagrees with the body is
// replaced by the true one, since a wrong one would desynchronise the connection. Answers
// that cannot have a body (1xx, 204, 304) get neither body nor length.
// `date` is the current HTTP date.
void AppendAnswer(std::string& out,
                  const ResponseWriter& w,
                  AnswerForm form,
                  std::string_view date);

// Appends the server's own answer to a request it refuses: `status` with its code and reason
// as a plain-text body, and "Connection: close".
void AppendRefusal(std::string& out, int status, std::string_view date);

}  // namespace platform::http
