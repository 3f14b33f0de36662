#include "platform/http/server/connection.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include "platform/http/server/answer.hpp"
#include "platform/http/server/listener.hpp"
#include "platform/http/server/loop.hpp"
#include "platform/http/server/stack_trace.hpp"
#include "platform/http/wire/limits.hpp"
#include "platform/log/logger.hpp"

namespace platform::http {
namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

int refusalStatus(RequestReader::Head head) {
    switch (head) {
        case RequestReader::Head::TooLarge:
            return 431;
        case RequestReader::Head::BadVersion:
            return 505;
        case RequestReader::Head::NotImplemented:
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

// The socket is non-blocking from accept4, but Asio is not told so (that costs an ioctl per
// connection): its synchronous reads and writes would wait for readiness. These return at
// once instead, and Asio sets its own flag only if the connection ever waits for its socket.
std::size_t receiveNow(int fd, asio::mutable_buffer into, error_code& ec) {
    for (;;) {
        const ssize_t n = ::recv(fd, into.data(), into.size(), 0);
        if (n > 0) {
            ec = {};
            return static_cast<std::size_t>(n);
        }
        if (n == 0) {
            ec = asio::error::eof;
            return 0;
        }
        if (errno != EINTR) {
            ec = error_code(errno, asio::error::get_system_category());
            return 0;
        }
    }
}

std::size_t sendNow(int fd, std::string_view bytes, error_code& ec) {
    for (;;) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            ec = {};
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            ec = error_code(errno, asio::error::get_system_category());
            return 0;
        }
    }
}

}  // namespace

Connection::Connection(Loop& loop,
                       asio::ip::tcp::socket socket,
                       const asio::ip::tcp::endpoint& peer)
    : Deadlines::Entry(loop.deadlines()),
      loop_(loop),
      socket_(std::move(socket)),
      remote_(EndpointText(peer)) {}

void Connection::Start(std::unique_ptr<Connection> self) {
    Workers& workers = self->loop_.workers();
    workers.serve(std::move(self));
}

// A connection just accepted or woken by its socket reads at once: a new client has usually
// sent its request by the time it is accepted. After an answer the next request is rarely
// there yet, so the connection reads again only after the loop's other work.
Awaitable<void> Connection::serve(std::unique_ptr<Servable> self) {
    Connection& c = *this;
    bool answered = false;
    // g++ 12 miscompiles co_await inside a condition, so every result is named first.
    for (;;) {
        if (!c.ws_ || c.ws_->in.size() == 0) {
            if (answered) {
                // Its buffers go back to the pool meanwhile: a thousand busy connections need
                // no more of them than the requests in hand.
                c.loop_.workspaces().release(std::move(c.ws_));
                c.loop_.workers().later(std::move(self));
                co_return;
            }
            const Arrival arrival = c.readArrived();
            if (arrival == Arrival::Nothing) {
                park(std::move(self));
                co_return;
            }
            if (arrival == Arrival::Closed) {
                break;
            }
        }
        answered = true;
        const RequestReader::Head head = co_await c.readHead();
        if (head == RequestReader::Head::NeedMore) {
            break;  // the client left before its head was complete
        }
        if (head != RequestReader::Head::Ready) {
            co_await c.refuse(refusalStatus(head));
            break;
        }
        const bool again = co_await c.serveRequest();
        if (!again) {
            break;
        }
    }
    c.close();
    // A client that opens a connection per request would otherwise cost a new workspace, and
    // the growth of each of its buffers, every time.
    c.loop_.workspaces().release(std::move(c.ws_));
}

bool Connection::lookAgain(std::unique_ptr<Servable> self) {
    switch (readArrived()) {
        case Arrival::Bytes:
            loop_.workers().serve(std::move(self));
            return true;
        case Arrival::Nothing:
            park(std::move(self));
            return false;
        case Arrival::Closed:
            close();
            loop_.workspaces().release(std::move(ws_));
            return false;
    }
    return false;
}

// The wait owns the connection: when it ends in an error (the socket closed by the idle limit,
// or the loop shutting down) the connection goes with it.
void Connection::park(std::unique_ptr<Servable> self) {
    loop_.workspaces().release(std::move(ws_));
    setDeadline(loop_.limits().idle);
    socket_.async_wait(asio::socket_base::wait_read,
                       [this, self = std::move(self)](const error_code& ec) mutable {
                           if (!ec) {
                               loop_.workers().serve(std::move(self));
                           }
                       });
}

// Takes what the socket has now into a workspace, without waiting.
Connection::Arrival Connection::readArrived() {
    if (!ws_) {
        ws_ = loop_.workspaces().acquire();
    }
    error_code ec;
    const std::size_t n = receiveNow(socket_.native_handle(), ws_->in.prepare(kReadChunkBytes), ec);
    ws_->in.commit(n);
    if (!ec) {
        return Arrival::Bytes;
    }
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        return Arrival::Nothing;
    }
    return Arrival::Closed;
}

void Connection::setDeadline(Clock::duration limit) {
    expireAt(Clock::now() + limit);
}

void Connection::clearDeadline() {
    clear();
}

void Connection::close() noexcept {
    error_code ec;
    socket_.close(ec);
}

// True when the client has sent nothing beyond what was served: closing then sends no reset,
// so the answer cannot be destroyed and there is nothing to linger for.
bool Connection::nothingUnread() noexcept {
    error_code ec;
    return ws_->in.size() == 0 && socket_.available(ec) == 0 && !ec;
}

// The head's bytes stay in the buffer until the reader has judged them all: the verdict
// then depends on the bytes alone, not on how they arrived.
Awaitable<RequestReader::Head> Connection::readHead() {
    RequestReader& reader = ws_->reader;
    reader.reset();
    setDeadline(loop_.limits().readHeader);
    for (;;) {
        const auto buffered = ws_->in.data();
        const RequestReader::Head head = reader.readHead(
            std::string_view(static_cast<const char*>(buffered.data()), buffered.size()));
        if (head == RequestReader::Head::Ready) {
            ws_->in.consume(reader.headBytes());
        }
        if (head != RequestReader::Head::NeedMore) {
            co_return head;
        }
        const std::size_t want = std::min(kReadChunkBytes, kHeaderReadLimitBytes - ws_->in.size());
        const auto [ec, n] = co_await socket_.async_read_some(ws_->in.prepare(want), kNoThrow);
        ws_->in.commit(n);
        if (ec) {
            co_return RequestReader::Head::NeedMore;
        }
    }
}

Awaitable<void> Connection::refuse(int status) {
    ws_->out.clear();
    AppendRefusal(ws_->out, status);
    const bool written = co_await writeAll(ws_->out);
    if (written) {
        co_await lingerAndClose();
    }
}

// The socket is non-blocking, so the bytes are written at once where the kernel takes them,
// which is nearly always: only the rest waits for the socket. Going through an asynchronous
// write first would cost a trip through the loop's queue before the connection goes on; for
// a closing answer that delay let the client close first and keep its port in TIME_WAIT.
Awaitable<bool> Connection::writeAll(std::string_view bytes) {
    error_code ec;
    bytes.remove_prefix(sendNow(socket_.native_handle(), bytes, ec));
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
        co_return false;
    }
    while (!bytes.empty()) {
        setDeadline(loop_.limits().io);
        const auto [writeEc, n] =
            co_await socket_.async_write_some(asio::buffer(bytes.data(), bytes.size()), kNoThrow);
        if (writeEc) {
            co_return false;
        }
        bytes.remove_prefix(n);
    }
    clearDeadline();
    co_return true;
}

// Closing a socket with unread bytes makes the kernel send a reset, which can destroy the
// answer before the client has read it. So stop sending, drain what the client still sends
// for a short while, and only then close.
Awaitable<void> Connection::lingerAndClose() {
    error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    setDeadline(kLingerTimeout);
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
    const RequestHead& head = ws_->reader.head();
    Request request;
    request.method = head.text(head.methodAt, head.methodLen);
    request.target = head.text(head.targetAt, head.targetLen);
    request.path = head.text(head.pathAt, head.pathLen);
    request.rawQuery = head.text(head.queryAt, head.queryLen);
    request.versionMajor = head.versionMajor;
    request.versionMinor = head.versionMinor;
    request.fields = head.fields();
    request.remoteAddress = remote_;
    request.body = this;
    ws_->context = Context{};
    request.context = &ws_->context;
    continueWanted_ = head.expectContinue && request.versionMinor >= 1;
    continueSent_ = false;
    bodyBroken_ = false;

    ws_->writer.reset();
    const bool handled = co_await callHandler(request);
    if (!handled) {
        co_return false;
    }
    ResponseWriter& w = ws_->writer;
    const auto connection = w.header().get("Connection");
    const bool handlerCloses =
        connection && boost::beast::http::token_list(*connection).exists("close");
    bool keep = ws_->reader.keepAlive() && !handlerCloses;
    bool bodyRead = ws_->reader.body().done();
    if (keep) {
        keep = co_await finishBody();
        bodyRead = keep;
    }
    if (!keep && !handlerCloses) {
        w.header().set("Connection", "close");
    } else if (keep && request.versionMinor == 0) {
        w.header().set("Connection", "keep-alive");
    }
    ws_->out.clear();
    AppendAnswer(ws_->out, w, AnswerForm{request.versionMinor, request.method == "HEAD"});
    const bool written = co_await writeAll(ws_->out);
    if (request.rawQuery.find(';') != std::string_view::npos) {
        logSemicolonQuery(request.rawQuery);
    }
    if (written && !keep) {
        if (bodyRead && nothingUnread()) {
            close();
        } else {
            co_await lingerAndClose();
        }
    }
    co_return written&& keep;
}

// The handler runs with no deadline of the connection's own; its body reads set theirs.
// A failure escaping it is logged and ends the connection without another byte written.
Awaitable<bool> Connection::callHandler(Request& request) {
    clearDeadline();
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
