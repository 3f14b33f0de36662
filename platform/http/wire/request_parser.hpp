#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/http/basic_parser.hpp>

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

// Beast's parser for a request head, reading the head the arena holds. It is given whole
// heads only and stops at their end; the body is framed by the BodyDecoder.
class RequestParser final : public boost::beast::http::basic_parser<true> {
  public:
    explicit RequestParser(RequestHead& head) noexcept : head_(head) {}

  private:
    using error_code = boost::beast::error_code;
    using string_view = boost::beast::string_view;

    void on_request_impl(boost::beast::http::verb method,
                         string_view methodText,
                         string_view target,
                         int version,
                         error_code& ec) override;
    void on_response_impl(int, string_view, int, error_code&) override {}
    void on_field_impl(boost::beast::http::field name,
                       string_view nameText,
                       string_view value,
                       error_code& ec) override;
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(string_view, error_code&) override { return 0; }
    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, string_view, error_code&) override { return 0; }
    void on_finish_impl(error_code&) override {}

    // Where `text`, a view Beast gives of the arena, starts in it.
    std::uint32_t offsetOf(string_view text) const noexcept;

    RequestHead& head_;
};

}  // namespace platform::http
