#include "platform/http/server/connection.hpp"

#include <algorithm>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/http/server/answer.hpp"
#include "platform/http/server/endpoint_text.hpp"
#include "platform/http/server/limits.hpp"
#include "platform/http/server/loop.hpp"
#include "platform/http/server/socket_io.hpp"
#include "platform/http/server/stack_trace.hpp"
#include "platform/http/wire/buffers.hpp"
#include "platform/http/wire/limits.hpp"
#include "platform/log/logger.hpp"

namespace platform::http {
namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// g++ 12 miscompiles co_await inside a condition, so every awaited result here is named first.

int refusalStatus(RequestReader::HeadVerdict head) {
    switch (head) {
        case RequestReader::HeadVerdict::TooLarge:
            return 431;
        case RequestReader::HeadVerdict::BadVersion:
            return 505;
        case RequestReader::HeadVerdict::NotImplemented:
            return 501;
        default:
            return 400;
    }
}

void logSemicolonQuery(std::string_view rawQuery) {
    std::string line = "http: the query \"";
    line.append(rawQuery).append(
        "\" contains a semicolon, which is no longer a supported separator in queries; "
        "parts of the query may be dropped when it is parsed");
    log::Print(line);
}

}  // namespace

Connection::Connection(Loop& loop,
                       asio::ip::tcp::socket socket,
                       const asio::ip::tcp::endpoint& peer)
    : Deadlines::Entry(loop.deadlines()),
      loop_(loop),
      socket_(std::move(socket)),
      remote_(EndpointText(peer)),
      readable_(loop.io(), &Connection::readable, this) {
    loop_.connectionOpened();
}

Connection::~Connection() {
    loop_.connectionClosed();
}

// A new client's handshake ends before it sends its request, and the loop it wakes is usually
// there first: a read at once found nothing nearly every time. So a new connection waits for its
// socket to be reported, which its adding to the poller made a wait with no call of its own.
void Connection::start(std::unique_ptr<Connection> self) {
    Connection& c = *self;
    c.park(std::move(self));
}

// A connection woken by its socket reads at once. After an answer the next request is rarely
// there yet: unless the poller has reported the socket since its last read emptied it, the
// connection waits for its socket's next report, at no call. Loaded, the loop then serves its
// connections in the order their requests came, as the poller reports them, and a client's
// requests sent together are answered together. Bytes may have come while the handler waited
// (pipelined, or read while the loop polled): such a connection reads again after the loop's
// other work.
Awaitable<void> Connection::run(std::unique_ptr<Servable> self) {
    bool answered = false;
    for (;;) {
        if (!ws_ || ws_->in.size() == 0) {
            if (answered) {
                if (!MayBeReadable(socket_)) {
                    park(std::move(self));
                    co_return;
                }
                // Its buffers go back to the pool meanwhile: a thousand busy connections need
                // no more of them than the requests in hand.
                loop_.workspaces().release(std::move(ws_));
                loop_.workers().readAfterTurn(std::move(self));
                co_return;
            }
            const Arrival arrival = readArrived();
            if (arrival == Arrival::Nothing) {
                park(std::move(self));
                co_return;
            }
            if (arrival == Arrival::Closed) {
                break;
            }
        }
        answered = true;
        const RequestReader::HeadVerdict head = co_await readHead();
        if (head == RequestReader::HeadVerdict::NeedMore) {
            break;  // the client left before its head was complete
        }
        if (head != RequestReader::HeadVerdict::Complete) {
            co_await refuse(refusalStatus(head));
            break;
        }
        const bool again = co_await serveRequest();
        if (!again) {
            break;
        }
    }
    close();
    // A client that opens a connection per request would otherwise cost a new workspace, and
    // the growth of each of its buffers, every time.
    loop_.workspaces().release(std::move(ws_));
}

void Connection::readOrPark(std::unique_ptr<Servable> self) {
    switch (readArrived()) {
        case Arrival::Bytes:
            loop_.workers().take(std::move(self));
            return;
        case Arrival::Nothing:
            park(std::move(self));
            return;
        case Arrival::Closed:
            close();
            loop_.workspaces().release(std::move(ws_));
            return;
    }
}

// The wait owns the connection: when it ends without the socket readable (the socket closed by
// the idle limit, or the loop going away) the connection goes with it.
void Connection::park(std::unique_ptr<Servable> self) {
    loop_.workspaces().release(std::move(ws_));
    expireAfter(loop_.limits().idle);
    waiting_ = std::move(self);
    readable_.start(socket_);
}

void Connection::readable(void* connection, ReadableWait::Outcome outcome) {
    auto& c = *static_cast<Connection*>(connection);
    std::unique_ptr<Servable> self = std::move(c.waiting_);
    if (outcome == ReadableWait::Outcome::Readable) {
        // The connection may be gone once served; an exception out of accepting must not
        // take it with it either.
        Loop& loop = c.loop_;
        loop.workers().take(std::move(self));
        loop.connectionWoken();
    }
}

// Takes what the socket has now into a workspace, without waiting.
Connection::Arrival Connection::readArrived() {
    if (!ws_) {
        ws_ = loop_.workspaces().acquire();
    }
    error_code ec;
    const std::size_t n = ReceiveNow(socket_.native_handle(), ws_->in.prepare(kReadChunkBytes), ec);
    ws_->in.commit(n);
    NoteRead(socket_, n < kReadChunkBytes);
    if (!ec) {
        return Arrival::Bytes;
    }
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        return Arrival::Nothing;
    }
    return Arrival::Closed;
}

void Connection::close() noexcept {
    error_code ec;
    socket_.close(ec);
}

// Whether the connection can be closed at once without a reset destroying the answer. The
// kernel resets a connection closed with client bytes unread, and one that client bytes reach
// after its close, and with the reset it drops what it had not yet delivered of the answer. A
// client that asked for the close sends no further request (RFC 9112, 9.6), but some send a
// stray CRLF or, over HTTP/1.0, a second request anyway; such bytes arrive while a large answer
// is written or soon after. So a large answer lingers while the kernel still holds any of it or
// the client has sent more; a small one is on its way already, and only when the server chose
// the close, which the client does not expect, is the socket asked what came in meanwhile. The
// common close, a client that asked for it and a small answer, costs no call.
bool Connection::closesCleanly(std::size_t answerBytes) noexcept {
    if (ws_->in.size() != 0) {
        return false;
    }
    const int fd = socket_.native_handle();
    if (answerBytes > kAnswerInFirstFlightBytes) {
        return UnsentBytes(fd) == 0 && UnreadBytes(fd) == 0;
    }
    return clientCloses_ || UnreadBytes(fd) == 0;
}

// The head's bytes stay in the buffer until the reader has judged them all: the verdict
// then depends on the bytes alone, not on how they arrived.
Awaitable<RequestReader::HeadVerdict> Connection::readHead() {
    RequestReader& reader = ws_->reader;
    reader.reset();
    expireAfter(loop_.limits().readHeader);
    for (;;) {
        const auto buffered = ws_->in.data();
        const RequestReader::HeadVerdict head = reader.readHead(
            std::string_view(static_cast<const char*>(buffered.data()), buffered.size()));
        if (head == RequestReader::HeadVerdict::Complete) {
            ws_->in.consume(reader.headBytes());
            clientCloses_ = !reader.keepAlive();
            // The reader has its own copy of the head: a buffer that a large one grew goes
            // now, not after a body the client may be slow to send.
            if (ws_->in.capacity() > kMaxKeptBufferBytes) {
                ws_->in.shrink_to_fit();
            }
        }
        if (head != RequestReader::HeadVerdict::NeedMore) {
            co_return head;
        }
        const std::size_t want = std::min(kReadChunkBytes, kHeaderReadLimitBytes - ws_->in.size());
        const auto [ec, n] = co_await socket_.async_read_some(ws_->in.prepare(want), kNoThrow);
        ws_->in.commit(n);
        if (ec) {
            co_return RequestReader::HeadVerdict::NeedMore;
        }
    }
}

Awaitable<void> Connection::refuse(int status) {
    ws_->out.clear();
    AppendRefusal(ws_->out, status, loop_.httpDate().now());
    const bool written = co_await WriteAll(socket_, ws_->out, *this, loop_.limits().io);
    if (written) {
        co_await lingerAndClose();
    }
}

// Closing a socket with unread bytes makes the kernel send a reset, which can destroy the
// answer before the client has read it. So stop sending, drain what the client still sends
// for a short while, and only then close.
Awaitable<void> Connection::lingerAndClose() {
    error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    expireAfter(kLingerTimeout);
    char sink[1024];
    std::size_t drained = 0;
    while (drained < kMaxLingerBytes) {
        const auto [readEc, n] = co_await socket_.async_read_some(asio::buffer(sink), kNoThrow);
        if (readEc) {
            break;
        }
        drained += n;
    }
    close();
}

Awaitable<bool> Connection::serveRequest() {
    ws_->context = Context{};
    Request request{ws_->reader.view(), remote_, &ws_->body, &ws_->context, {}};
    ws_->body.start(socket_,
                    *this,
                    loop_.limits().io,
                    ws_->reader.head().expectContinue && request.versionMinor >= 1);
    ws_->writer.reset();
    const bool handled = co_await callHandler(request);
    if (!handled) {
        co_return false;
    }
    const bool keep = co_await keepsAlive();
    // Told before the answer goes out: a client that opens its next connection once it has the
    // answer then finds the loops as this one left them.
    if (keep && !stayed_) {
        stayed_ = true;
        loop_.connectionStays();
    }
    co_return co_await answer(request, keep);
}

// The client's wish and the handler's, then the body: what the handler left of it must be
// read and dropped before the next request can be.
Awaitable<bool> Connection::keepsAlive() {
    if (!ws_->reader.keepAlive() || ws_->writer.closesConnection()) {
        co_return false;
    }
    co_return co_await ws_->body.drain();
}

Awaitable<bool> Connection::answer(const Request& request, bool keep) {
    ResponseWriter& w = ws_->writer;
    if (!keep && !w.closesConnection()) {
        w.header().set("Connection", "close");
    } else if (keep && request.versionMinor == 0) {
        w.header().set("Connection", "keep-alive");
    }
    ws_->out.clear();
    AppendAnswer(ws_->out,
                 w,
                 AnswerForm{request.versionMinor, request.method == "HEAD"},
                 loop_.httpDate().now());
    if (request.rawQuery.find(';') != std::string_view::npos) {
        logSemicolonQuery(request.rawQuery);
    }
    // From here on only the serialised answer is needed, and the request's views go with the
    // head: a client that reads slowly holds the answer's bytes, not all it was made from.
    ws_->trimAnswered();
    const bool written = co_await WriteAll(socket_, ws_->out, *this, loop_.limits().io);
    if (!written) {
        co_return false;
    }
    if (!keep) {
        if (ws_->body.done() && closesCleanly(ws_->out.size())) {
            close();
        } else {
            co_await lingerAndClose();
        }
    }
    co_return keep;
}

// The handler runs with no deadline of the connection's own; its body reads set theirs.
// A failure escaping it is logged and ends the connection without another byte written.
Awaitable<bool> Connection::callHandler(Request& request) {
    clear();
    if (request.method == "OPTIONS" && request.target == "*") {
        ws_->writer.header().set("Content-Length", "0");
        ws_->writer.writeHeader(200);
        co_return true;
    }
    std::string failure;
    try {
        co_await loop_.handler()(ws_->writer, request);
        co_return true;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    std::string line = "http: panic serving ";
    line.append(remote_).append(": ").append(failure).append("\n").append(StackTraceText());
    log::Print(line);
    close();
    co_return false;
}

}  // namespace platform::http
