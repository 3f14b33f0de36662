#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/basic_parser.hpp>

#include "platform/http/request.hpp"

namespace platform::http {

// The request head as parsed, in storage the connection reuses from request to request.
// Beast's ready-made parser keeps fields in a container that cannot hold a field longer than
// 64 KiB (and throws past that), so this push parser copies them into one arena instead.
struct RequestHead {
    struct Slot {
        std::uint32_t nameAt, nameLen, valueAt, valueLen;
    };
    std::string arena;  // method, target, field names and values, decoded path
    std::vector<Slot> slots;
    std::vector<RequestField> fields;  // views into arena, built once the head is complete
    std::uint32_t methodAt = 0, methodLen = 0, targetAt = 0, targetLen = 0;
    std::uint32_t pathAt = 0, pathLen = 0, queryAt = 0, queryLen = 0;
    unsigned versionMajor = 1, versionMinor = 1;
    unsigned hostCount = 0;

    void clear() noexcept;
    std::string_view text(std::uint32_t at, std::uint32_t len) const {
        return std::string_view(arena).substr(at, len);
    }
    // Fills `fields` from `slots`; the arena must not grow afterwards.
    void publishFields();
};

// Beast's parser for a request head, keeping the head in a RequestHead. It is given whole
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

    std::uint32_t store(string_view text);

    RequestHead& head_;
};

}  // namespace platform::http
