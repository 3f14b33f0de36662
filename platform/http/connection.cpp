#include "platform/http/connection.hpp"

#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include "platform/http/answer.hpp"
#include "platform/http/limits.hpp"
#include "platform/http/listener.hpp"
#include "platform/http/stack_trace.hpp"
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

// The connection lives in the frame of its serving coroutine, which starts on the loop's
// thread: the deadline watch it joins there belongs to that thread alone.
Awaitable<void> serveConnection(asio::io_context& loop,
                                asio::ip::tcp::socket socket,
                                asio::ip::tcp::endpoint peer,
                                const HandlerFunc& handler,
                                const ConnectionLimits& limits) {
    Connection conn(loop, std::move(socket), peer, handler, limits);
    co_await conn.run();
}

}  // namespace

void StartConnection(asio::io_context& loop,
                     asio::ip::tcp::socket socket,
                     const asio::ip::tcp::endpoint& peer,
                     const HandlerFunc& handler,
                     const ConnectionLimits& limits) {
    // What escapes here is not a handler's failure (run() catches those) but the process
    // running short, such as memory; the connection is dropped and serving goes on.
    asio::co_spawn(loop,
                   serveConnection(loop, std::move(socket), peer, handler, limits),
                   [](const std::exception_ptr&) {});
}

Connection::Connection(asio::io_context& loop,
                       asio::ip::tcp::socket socket,
                       const asio::ip::tcp::endpoint& peer,
                       const HandlerFunc& handler,
                       const ConnectionLimits& limits)
    : Deadlines::Entry(loop),
      socket_(std::move(socket)),
      handler_(handler),
      limits_(limits),
      remote_(EndpointText(peer)) {
    error_code ec;
    // Each answer goes out in one write; Nagle's delay would only hold back the last segment.
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    // Asio would switch the socket to non-blocking mode on its first wait anyway; doing it now
    // lets the first request be read without waiting (awaitRequest).
    socket_.non_blocking(true, ec);
}

Awaitable<void> Connection::run() {
    // g++ 12 miscompiles co_await inside a condition, so every result is named first.
    for (;;) {
        const bool arrived = co_await awaitRequest();
        if (!arrived) {
            break;
        }
        const RequestReader::Head head = co_await readHead();
        if (head == RequestReader::Head::NeedMore) {
            break;  // the client left before its head was complete
        }
        if (head != RequestReader::Head::Ready) {
            co_await refuse(refusalStatus(head));
            break;
        }
        const bool again = co_await serveRequest();
        if (!again) {
            break;
        }
    }
    close();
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

// Between requests the connection holds no buffers: it waits for readability alone and takes
// a workspace once bytes arrive. Bytes of a pipelined request keep the workspace. The bytes
// that are there are read at once, without the trip through the loop's queue an asynchronous
// read would take first; a new client has usually sent its request by the time it is
// accepted, so its first read comes before any wait.
Awaitable<bool> Connection::awaitRequest() {
    if (ws_ && ws_->in.size() > 0) {
        co_return true;
    }
    bool wait = !fresh_;
    fresh_ = false;
    for (;;) {
        if (wait) {
            ReleaseWorkspace(std::move(ws_));
            setDeadline(limits_.idle);
            const auto [ec] = co_await socket_.async_wait(asio::socket_base::wait_read, kNoThrow);
            if (ec) {
                co_return false;
            }
        }
        if (!ws_) {
            ws_ = AcquireWorkspace();
        }
        error_code ec;
        const std::size_t n = socket_.read_some(ws_->in.prepare(kReadChunkBytes), ec);
        ws_->in.commit(n);
        if (!ec) {
            co_return true;
        }
        if (ec != asio::error::would_block && ec != asio::error::try_again) {
            co_return false;
        }
        wait = true;
    }
}

// The head's bytes stay in the buffer until the reader has judged them all: the verdict
// then depends on the bytes alone, not on how they arrived.
Awaitable<RequestReader::Head> Connection::readHead() {
    RequestReader& reader = ws_->reader;
    reader.reset();
    setDeadline(limits_.readHeader);
    for (;;) {
        const auto buffered = ws_->in.data();
        const RequestReader::Head head =
            reader.readHead(std::span(static_cast<char*>(buffered.data()), buffered.size()));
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
    bytes.remove_prefix(socket_.write_some(asio::buffer(bytes.data(), bytes.size()), ec));
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
        co_return false;
    }
    while (!bytes.empty()) {
        setDeadline(limits_.io);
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
    request.fields = head.fields;
    request.remoteAddress = remote_;
    request.body = this;
    ws_->context = Context{};
    request.context = &ws_->context;
    const auto expect = request.header("Expect");
    continueWanted_ = expect && EqualFold(*expect, "100-continue") && request.versionMinor >= 1;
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
        co_await handler_(ws_->writer, request);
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
