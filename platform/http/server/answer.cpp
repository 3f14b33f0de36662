/*
 * Serialises HTTP answers into a caller's string, appending after what is already there and
 * sending nothing. AppendAnswer turns a handler's ResponseWriter into status line, fields and
 * body, and it settles the framing itself so that Content-Length matches the body held by the
 * writer. AppendRefusal builds a short plain-text answer without a writer. Both share the
 * status-line and field helpers and take the date as text, which HttpDate caches between calls.
 */
#include "platform/http/server/answer.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>

namespace platform::http {
namespace {

struct StatusName {
    int code;
    std::string_view text;
};

// Not Beast's reason phrases: several differ from the texts answered (413, 414, ...).
constexpr StatusName kStatusTexts[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Long"},
    {415, "Unsupported Media Type"},
    {417, "Expectation Failed"},
    {422, "Unprocessable Entity"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
};

// Indexed by tm_wday, where 0 is Sunday, so the order matters. Fixed English names keep the date
// independent of the process locale.
constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kMonths[] = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The largest 64-bit value has 20 digits, so to_chars always fits in the 24 bytes and its error
// code needs no check.
void appendNumber(std::string& out, std::size_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Expects 0 to 99: 7 gives "07" and 42 gives "42". A larger value would yield a character that is
// not a digit.
void appendTwoDigits(std::string& out, int value) {
    out.push_back(static_cast<char>('0' + value / 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

void appendStatusLine(std::string& out, unsigned versionMinor, int status) {
    out.append(versionMinor == 0 ? "HTTP/1.0 " : "HTTP/1.1 ");
    appendNumber(out, static_cast<std::size_t>(status));
    out.push_back(' ');
    const std::string_view text = StatusText(status);
    // A code missing from the table still gets a phrase: 299 is sent as "299 status code 299".
    if (text.empty()) {
        out.append("status code ");
        appendNumber(out, static_cast<std::size_t>(status));
    } else {
        out.append(text);
    }
    out.append("\r\n");
}

// Line breaks in a value set by a handler would let it smuggle fields; they become spaces.
void appendField(std::string& out, std::string_view name, std::string_view value) {
    out.append(name).append(": ");
    const bool clean =
        std::none_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; });
    if (clean) {
        out.append(value);
    } else {
        // Each break becomes exactly one space, so the length stays the value's own and
        // answerBytesBound still holds.
        for (const char c : value) {
            out.push_back(c == '\r' || c == '\n' ? ' ' : c);
        }
    }
    out.append("\r\n");
}

// When this is false, AppendAnswer drops the handler's Content-Length as well as the body.
bool bodyAllowed(int status) {
    return status >= 200 && status != 204 && status != 304;
}

// At least the bytes AppendAnswer writes: reserved at once, the answer takes no more memory
// than its size, where growing by doubling could take twice that while a slow client reads it.
std::size_t answerBytesBound(const ResponseWriter& w, std::size_t bodyBytes) noexcept {
    constexpr std::size_t kFixedBytes = 256;  // status line, Date, Content-Length, CRLFs
    std::size_t bytes = kFixedBytes + bodyBytes;
    const Headers& h = w.header();
    for (std::size_t i = 0; i < h.size(); ++i) {
        // The 4 covers the ": " and the CRLF that appendField puts around each name and value.
        bytes += h[i].name.size() + h[i].value.size() + 4;
    }
    return bytes;
}

}  // namespace

// The view points at a string literal, so it stays valid for the whole run.
std::string_view StatusText(int status) {
    for (const StatusName& s : kStatusTexts) {
        if (s.code == status) {
            return s.text;
        }
    }
    return {};
}

std::string_view HttpDate::now() {
    const std::time_t now = std::time(nullptr);
    // Comparing for inequality also reformats when the system clock is set back.
    if (now != second_) {
        std::tm tm{};
        gmtime_r(&now, &tm);
        text_.clear();
        text_.append(kDays[tm.tm_wday]).append(", ");
        appendTwoDigits(text_, tm.tm_mday);
        text_.append(" ").append(kMonths[tm.tm_mon]).append(" ");
        // tm_year counts from 1900, so 124 becomes 2024.
        appendNumber(text_, static_cast<std::size_t>(tm.tm_year + 1900));
        text_.push_back(' ');
        appendTwoDigits(text_, tm.tm_hour);
        text_.push_back(':');
        appendTwoDigits(text_, tm.tm_min);
        text_.push_back(':');
        appendTwoDigits(text_, tm.tm_sec);
        text_.append(" GMT");
        second_ = now;
    }
    return text_;
}

void AppendAnswer(std::string& out,
                  const ResponseWriter& w,
                  AnswerForm form,
                  std::string_view date) {
    const int status = w.headerWritten() ? w.status() : 200;
    const bool withBody = bodyAllowed(status);
    // HEAD leaves out the body but keeps withBody true, so its answer still states the body's
    // length.
    const bool bodySent = withBody && !form.headOnly;
    out.reserve(out.size() + answerBytesBound(w, bodySent ? w.body().size() : 0));
    appendStatusLine(out, form.versionMinor, status);
    bool hasDate = false;
    bool hasLength = false;
    const Headers& h = w.header();
    for (std::size_t i = 0; i < h.size(); ++i) {
        const Headers::Field f = h[i];
        if (EqualFold(f.name, "Content-Length")) {
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, w.body().size()).ptr;
            // The comparison is on text: for a 5-byte body "5" is kept, while "7" and "05" are
            // skipped and the true length is added after the loop. A repeated field is skipped
            // too, so at most one goes out.
            if (!withBody || hasLength || f.value != std::string_view(digits, end)) {
                continue;
            }
            hasLength = true;
        } else if (EqualFold(f.name, "Date")) {
            hasDate = true;
        }
        appendField(out, f.name, f.value);
    }
    if (!hasDate) {
        appendField(out, "Date", date);
    }
    if (withBody && !hasLength) {
        out.append("Content-Length: ");
        appendNumber(out, w.body().size());
        out.append("\r\n");
    }
    // This empty line ends the header and is needed even when no body follows.
    out.append("\r\n");
    if (bodySent) {
        out.append(w.body());
    }
}

void AppendRefusal(std::string& out, int status, std::string_view date) {
    std::string body;
    // The body is built first because its length goes into the header: status 400 gives "400 Bad
    // Request", hence Content-Length 15.
    appendNumber(body, static_cast<std::size_t>(status));
    body.append(" ").append(StatusText(status));
    appendStatusLine(out, 1, status);
    out.append("Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n");
    appendField(out, "Date", date);
    out.append("Content-Length: ");
    appendNumber(out, body.size());
    out.append("\r\n\r\n").append(body);
}

}  // namespace platform::http
