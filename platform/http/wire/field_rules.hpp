#pragma once

#include <string_view>

#include "platform/http/wire/request_fields.hpp"

namespace platform::http {

// How the Transfer-Encoding fields of a request frame its body (RFC 9112 6.1 and 6.3).
enum class TransferCoding {
    None,            // no Transfer-Encoding field
    Chunked,         // "chunked" alone, as the last and only coding
    Malformed,       // not a list of tokens, or "chunked" missing, repeated or not last
    NotImplemented,  // "chunked" last, after a coding this server does not decode
};

// Joins every Transfer-Encoding field of `fields` into one list (RFC 9110 5.3 and 5.6.1:
// case-insensitive tokens, empty elements ignored) and judges it. A parameter or a quoted
// string makes the list malformed: no coding this server knows takes one.
TransferCoding JudgeTransferEncoding(const RequestFields& fields);

// True when `value` is a valid Host field value: uri-host [ ":" port ] (RFC 9110 7.2,
// RFC 3986 3.2.2 and 3.2.3), or empty.
bool IsValidHost(std::string_view value);

}  // namespace platform::http
