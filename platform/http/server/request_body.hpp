#pragma once

#include <cstdint>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "platform/error/error.hpp"
#include "platform/http/context.hpp"
#include "platform/http/request.hpp"
#include "platform/http/server/deadlines.hpp"
#include "platform/http/wire/body_decoder.hpp"

namespace platform::http {

// The body of the request in hand, as its handler pulls it: bytes already buffered first, then
// reads from the socket, framed by the decoder; "100 Continue" when the client waits for it.
// It lives in a workspace beside the buffer and decoder it reads through, and starts anew on
// each request.
class RequestBody final : public BodyStream {
  public:
    RequestBody(boost::beast::flat_buffer& in, BodyDecoder& decoder, Context& context) noexcept
        : in_(in), decoder_(decoder), context_(context) {}

    // Starts on the body of the request just read from `socket`, whose reads wait under
    // `deadline` at most `limit` each. `continueWanted`: the client waits for "100 Continue"
    // before it sends the body.
    void start(boost::asio::ip::tcp::socket& socket,
               Deadlines::Entry& deadline,
               Deadlines::Clock::duration limit,
               bool continueWanted) noexcept;

    Awaitable<error::Result<std::string_view>> readSome() override;

    // Reads and drops what the handler left of the body, so the connection can carry the next
    // request. False when that is not worth it or not possible: the client still waits for
    // "100 Continue" (what follows on the wire is unknown), the body is broken, or too much is
    // left, counting every byte of it (chunk lines and extensions and trailers as well as data).
    Awaitable<bool> drain();

    bool done() const noexcept { return decoder_.done(); }

  private:
    Awaitable<error::Result<std::string_view>> nextPiece();

    boost::beast::flat_buffer& in_;
    BodyDecoder& decoder_;
    Context& context_;
    // The request in hand's, set by start().
    boost::asio::ip::tcp::socket* socket_ = nullptr;
    Deadlines::Entry* deadline_ = nullptr;
    Deadlines::Clock::duration limit_{};
    // Bytes the decoder may still take before the body counts as broken: unbounded for the
    // handler's reads, which its own limits bound; the discard limit once draining.
    std::uint64_t takeBudget_ = 0;
    bool continueWanted_ = false;
    bool continueSent_ = false;
    bool broken_ = false;
};

}  // namespace platform::http
