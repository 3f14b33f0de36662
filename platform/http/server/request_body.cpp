/*
 * Hands a request body to its handler piece by piece and discards what the handler leaves. Once
 * any "100 Continue" is out, readSome() goes through nextPiece(), which feeds buffered bytes to
 * the decoder and reads the socket only when those yield nothing. drain() runs the same loop under
 * a byte budget. A failure sets broken_, and reads then fail until start() begins the next
 * request.
 */
#include "platform/http/server/request_body.hpp"

#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/http/server/limits.hpp"
#include "platform/http/server/socket_io.hpp"

namespace platform::http {
namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

const error::Kind kBodyError{"http body"};

}  // namespace

// Leaves the buffer and decoder as they are: the buffer may already hold the first body bytes, and
// the decoder must be set for this body separately.
void RequestBody::start(asio::ip::tcp::socket& socket,
                        Deadlines::Entry& deadline,
                        Deadlines::Clock::duration limit,
                        bool continueWanted) noexcept {
    socket_ = &socket;
    deadline_ = &deadline;
    limit_ = limit;
    takeBudget_ = std::numeric_limits<std::uint64_t>::max();
    continueWanted_ = continueWanted;
    continueSent_ = false;
    broken_ = false;
}

// The client that asked for "100 Continue" waits for it before sending the body, so it goes
// out the first time the handler wants body bytes, and never when the handler wants none.
Awaitable<error::Result<std::string_view>> RequestBody::readSome() {
    if (broken_) {
        co_return error::Fail(error::Error(kBodyError, "http: invalid read on a failed body"));
    }
    if (continueWanted_ && !continueSent_ && !decoder_.done()) {
        // Set before the write suspends, so the interim response is never sent twice for one
        // request.
        continueSent_ = true;
        const bool sent = co_await WriteAll(*socket_, kContinue, *deadline_, limit_);
        if (!sent) {
            broken_ = true;
            context_.cancel();
            co_return error::Fail(error::Error(kBodyError, "http: connection lost"));
        }
    }
    co_return co_await nextPiece();
}

// The piece views the read buffer, which only the next read may overwrite.
Awaitable<error::Result<std::string_view>> RequestBody::nextPiece() {
    BodyDecoder& body = decoder_;
    for (;;) {
        if (body.done()) {
            co_return std::string_view{};
        }
        if (in_.size() > 0) {
            const auto buffered = in_.data();
            const BodyDecoder::Step step = body.feed(
                std::string_view(static_cast<const char*>(buffered.data()), buffered.size()));
            in_.consume(step.taken);
            // Checked before the subtraction, which would wrap around: with 10 bytes left, a step
            // that takes 10 passes and leaves 0, while one that takes 11 breaks the body and drops
            // its piece.
            if (step.taken > takeBudget_) {
                broken_ = true;
                co_return error::Fail(error::Error(kBodyError, "http: request body too large"));
            }
            takeBudget_ -= step.taken;
            // An empty view tells the caller that the body has ended, so a step that yields no
            // data must not return here.
            if (!step.piece.empty()) {
                co_return step.piece;
            }
            if (step.status == BodyDecoder::Status::Malformed) {
                broken_ = true;
                co_return error::Fail(error::Error(kBodyError, "http: malformed request body"));
            }
            if (step.status == BodyDecoder::Status::LineTooLong) {
                broken_ = true;
                co_return error::Fail(error::Error(kBodyError, "http: chunk line too long"));
            }
            if (step.status == BodyDecoder::Status::Complete) {
                continue;
            }
        }
        deadline_->expireAfter(limit_);
        const auto [ec, n] =
            co_await socket_->async_read_some(in_.prepare(kReadChunkBytes), kNoThrow);
        // A failed read reports n as 0, so this adds nothing then.
        in_.commit(n);
        deadline_->clear();
        if (ec) {
            broken_ = true;
            // Only a lost connection cancels the request's context; a malformed or oversized body
            // just fails the read.
            context_.cancel();
            co_return error::Fail(error::Error(kBodyError, "http: unexpected end of request body"));
        }
    }
}

Awaitable<bool> RequestBody::drain() {
    const BodyDecoder& body = decoder_;
    if (body.done()) {
        co_return true;
    }
    if (broken_ || (continueWanted_ && !continueSent_)) {
        co_return false;
    }
    const auto remaining = body.lengthRemaining();
    // A body without a known length passes this check, and the budget below bounds it instead.
    if (remaining && *remaining > kMaxDiscardBytes) {
        co_return false;
    }
    // Counted as the decoder takes bytes, not as it hands out data: a chunked body can make
    // each data byte cost a long extension or trailer first.
    takeBudget_ = kMaxDiscardBytes;
    while (!body.done()) {
        // Calls nextPiece() directly, as the check above has already settled "100 Continue".
        const auto piece = co_await nextPiece();
        if (!piece) {
            co_return false;
        }
    }
    co_return true;
}

}  // namespace platform::http
