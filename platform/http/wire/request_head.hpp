#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/wire/request_fields.hpp"

namespace platform::http {

// The request head as parsed, in storage the connection reuses from request to request: the
// head's own bytes, then the decoded path, in one arena, and what the reader needs of its
// fields, gathered while they are parsed. Nothing is kept per field, so what a head costs
// depends on its bytes alone.
struct RequestHead {
    std::string arena;  // the head as received (folds undone), then the decoded path
    std::uint32_t methodAt = 0, methodLen = 0, targetAt = 0, targetLen = 0;
    std::uint32_t pathAt = 0, pathLen = 0, queryAt = 0, queryLen = 0;
    std::uint32_t fieldsAt = 0, fieldsLen = 0;  // the field lines, without the empty line
    unsigned versionMajor = 1, versionMinor = 1;
    unsigned hostCount = 0;
    bool hostValid = true;             // every Host value has the form RFC 9110 7.2 gives
    bool transferEncoding = false;     // a Transfer-Encoding field is present
    bool connectionClose = false;      // some Connection field lists "close"
    bool connectionKeepAlive = false;  // some Connection field lists "keep-alive"
    bool expectSeen = false;
    bool expectContinue = false;  // the first Expect field is "100-continue"

    void clear() noexcept;
    std::string_view text(std::uint32_t at, std::uint32_t len) const {
        return std::string_view(arena).substr(at, len);
    }
    RequestFields fields() const { return RequestFields(text(fieldsAt, fieldsLen)); }
};

// What a request's head says, as the reader hands it out: views of the reader's copy of the
// head, valid until it reads the next one.
struct RequestHeadView {
    std::string_view method;    // as received, case kept
    std::string_view target;    // the request URI exactly as in the request line
    std::string_view path;      // the target's path, percent-decoded
    std::string_view rawQuery;  // after "?", still encoded; empty when none
    unsigned versionMajor = 1;
    unsigned versionMinor = 1;
    RequestFields fields;
};

}  // namespace platform::http
