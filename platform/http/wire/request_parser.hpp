#pragma once

#include <string_view>

#include <boost/beast/http/basic_parser.hpp>

#include "platform/http/wire/request_head.hpp"

namespace platform::http {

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
