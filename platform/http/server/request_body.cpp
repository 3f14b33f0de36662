#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/http/server/connection.hpp"
#include "platform/http/server/loop.hpp"
#include "platform/http/wire/limits.hpp"

namespace platform::http {
namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

const error::Kind kBodyError{"http body"};

}  // namespace

// The client that asked for "100 Continue" waits for it before sending the body, so it goes
// out the first time the handler wants body bytes, and never when the handler wants none.
Awaitable<error::Result<std::string_view>> Connection::readSome() {
    if (bodyBroken_) {
        co_return error::Fail(error::Error(kBodyError, "http: invalid read on a failed body"));
    }
    if (continueWanted_ && !continueSent_ && !ws_->reader.body().done()) {
        continueSent_ = true;
        const bool sent = co_await writeAll(kContinue);
        if (!sent) {
            bodyBroken_ = true;
            ws_->context.cancel();
            co_return error::Fail(error::Error(kBodyError, "http: connection lost"));
        }
    }
    co_return co_await nextBodyPiece();
}

// The piece views the read buffer, which only the next read may overwrite.
Awaitable<error::Result<std::string_view>> Connection::nextBodyPiece() {
    BodyDecoder& body = ws_->reader.body();
    for (;;) {
        if (body.done()) {
            co_return std::string_view{};
        }
        if (ws_->in.size() > 0) {
            const auto buffered = ws_->in.data();
            const BodyDecoder::Step step = body.feed(
                std::string_view(static_cast<const char*>(buffered.data()), buffered.size()));
            ws_->in.consume(step.taken);
            if (!step.piece.empty()) {
                co_return step.piece;
            }
            if (step.status == BodyDecoder::Status::Malformed) {
                bodyBroken_ = true;
                co_return error::Fail(error::Error(kBodyError, "http: malformed request body"));
            }
            if (step.status == BodyDecoder::Status::LineTooLong) {
                bodyBroken_ = true;
                co_return error::Fail(error::Error(kBodyError, "http: chunk line too long"));
            }
            if (step.status == BodyDecoder::Status::Done) {
                continue;
            }
        }
        setDeadline(loop_.limits().io);
        const auto [ec, n] =
            co_await socket_.async_read_some(ws_->in.prepare(kReadChunkBytes), kNoThrow);
        ws_->in.commit(n);
        clearDeadline();
        if (ec) {
            bodyBroken_ = true;
            ws_->context.cancel();
            co_return error::Fail(error::Error(kBodyError, "http: unexpected end of request body"));
        }
    }
}

// Reads and drops what the handler left of the body, so the connection can carry the next
// request. False when that is not worth it or not possible: the client still waits for
// "100 Continue" (what follows on the wire is unknown), the body is broken, or too much is
// left.
Awaitable<bool> Connection::finishBody() {
    const BodyDecoder& body = ws_->reader.body();
    if (body.done()) {
        co_return true;
    }
    if (bodyBroken_ || (continueWanted_ && !continueSent_)) {
        co_return false;
    }
    const auto remaining = body.lengthRemaining();
    if (remaining && *remaining > kMaxDiscardBytes) {
        co_return false;
    }
    std::size_t dropped = 0;
    while (!body.done()) {
        const auto piece = co_await nextBodyPiece();
        if (!piece) {
            co_return false;
        }
        dropped += piece->size();
        if (dropped > kMaxDiscardBytes) {
            co_return false;
        }
    }
    co_return true;
}

}  // namespace platform::http
