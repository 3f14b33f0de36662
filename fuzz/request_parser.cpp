// The HTTP request parser fed raw bytes the way a connection feeds it: the head until it is
// complete, then the body piece by piece. Every input ends in exactly one outcome, the same
// however the bytes arrive, with memory bounded by the input and no loop that stops moving.
//
// Input: the raw bytes of one request (and whatever follows it).

#include <boost/beast/http/error.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support.hpp"
#include "platform/http/limits.hpp"
#include "platform/http/request_parser.hpp"
#include "platform/http/target.hpp"

namespace {

namespace bhttp = boost::beast::http;
using platform::http::RequestHead;
using platform::http::RequestParser;

struct Outcome {
    enum class Kind { NeedMore, BadHead, BadBody, Complete } kind = Kind::NeedMore;
    std::string error;  // the parser's error, for the two failures
    std::string method, target, path;
    bool targetOk = false;
    unsigned version = 0;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;
    std::size_t headBytes = 0;  // bytes the head took, with the empty lines before it
    bool chunked = false;
    std::optional<std::uint64_t> length;

    bool operator==(const Outcome&) const = default;
};

// The parser with the connection's settings.
struct Parse {
    RequestHead head;
    RequestParser parser{head};
    std::string in;  // bytes received and not yet taken by the parser
    std::size_t fed = 0;

    Parse() {
        parser.header_limit(static_cast<std::uint32_t>(platform::http::kHeaderReadLimitBytes));
        parser.body_limit(boost::none);
    }

    // One put of what is buffered; the bytes it took leave the buffer, the body piece it
    // produced is appended to `body`.
    std::size_t put(boost::beast::error_code& ec, std::string* body) {
        parser.piece = {};
        const std::size_t n = parser.put(boost::asio::buffer(in.data(), in.size()), ec);
        fuzz::Check(n <= in.size(), "put took more than it was given");
        if (!parser.piece.empty()) {
            fuzz::Check(body != nullptr, "a body piece before the head was done");
            fuzz::Check(parser.piece.data() >= in.data() &&
                            parser.piece.data() + parser.piece.size() <= in.data() + n,
                        "a body piece outside the bytes taken");
            body->append(parser.piece);
        }
        in.erase(0, n);
        return n;
    }
};

void recordHead(const Parse& p, Outcome& out) {
    const RequestHead& h = p.head;
    fuzz::Check(h.arena.size() <= p.fed, "the head holds more bytes than arrived");
    out.method = h.text(h.methodAt, h.methodLen);
    out.target = h.text(h.targetAt, h.targetLen);
    out.version = h.versionMajor * 10 + h.versionMinor;
    fuzz::Check(!out.method.empty(), "a request without a method");
    for (const RequestHead::Slot& s : h.slots) {
        fuzz::Check(
            s.nameAt + s.nameLen <= h.arena.size() && s.valueAt + s.valueLen <= h.arena.size(),
            "a field outside the arena");
        out.fields.emplace_back(h.text(s.nameAt, s.nameLen), h.text(s.valueAt, s.valueLen));
    }
    // The checks the connection makes next: the target's form and its escapes.
    const auto parts = platform::http::SplitTarget(out.method, out.target);
    out.targetOk = parts && platform::http::AppendPercentDecoded(out.path, parts->path);
    out.chunked = p.parser.chunked();
    if (const auto len = p.parser.content_length()) {
        out.length = *len;
    }
}

Outcome parse(const std::vector<std::string_view>& pieces) {
    Outcome out;
    Parse p;
    bool headDone = false;
    for (const std::string_view piece : pieces) {
        p.in.append(piece);
        p.fed += piece.size();
        while (!p.in.empty() && !p.parser.is_done()) {
            boost::beast::error_code ec;
            const std::size_t before = p.in.size();
            const std::size_t n = p.put(ec, headDone ? &out.body : nullptr);
            if (!headDone) {
                out.headBytes += n;
            }
            if (!headDone && p.parser.is_header_done()) {
                headDone = true;
                recordHead(p, out);
                continue;
            }
            if (ec == bhttp::error::need_more) {
                break;
            }
            if (ec) {
                out.kind = headDone ? Outcome::Kind::BadBody : Outcome::Kind::BadHead;
                out.error = ec.message();
                return out;
            }
            // The connection puts again at once after a put without error; one that took
            // nothing and gave nothing would spin for ever.
            fuzz::Check(!headDone || p.in.size() < before || p.parser.is_done(),
                        "put made no progress");
            if (!headDone && n == 0) {
                break;  // the head waits for more bytes
            }
        }
        if (p.parser.is_done()) {
            break;
        }
    }
    if (headDone && p.parser.is_done()) {
        out.kind = Outcome::Kind::Complete;
    }
    if (!headDone) {
        out.headBytes = 0;  // how much of an unfinished head Beast has taken is its own affair
    }
    fuzz::Check(out.body.size() <= p.fed, "more body than bytes");
    return out;
}

void checkComplete(const Outcome& out, std::string_view bytes) {
    if (out.kind != Outcome::Kind::Complete) {
        return;
    }
    fuzz::Check(out.version == 10 || out.version == 11, "a version other than 1.0 and 1.1");
    fuzz::Check(bytes.find(out.method + " " + out.target + " HTTP/") != std::string_view::npos,
                "method and target not as sent");
    if (!out.chunked) {
        const std::uint64_t length = out.length.value_or(0);
        fuzz::Check(out.body.size() == length, "body length differs from Content-Length");
        fuzz::Check(bytes.substr(out.headBytes, out.body.size()) == out.body,
                    "body differs from the bytes after the head");
    }
}

std::string describe(const Outcome& o) {
    static constexpr const char* kKinds[] = {"need more", "bad head", "bad body", "complete"};
    return std::string(kKinds[static_cast<int>(o.kind)]) + " (" + o.error + "), head " +
           std::to_string(o.headBytes) + " bytes, body " + std::to_string(o.body.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Outcome whole = parse({bytes});
    checkComplete(whole, bytes);
    const Outcome pieces = parse(fuzz::Split(bytes, fuzz::Seed(bytes), 13));
    const std::string both = describe(whole) + " | " + describe(pieces);
    // Beast tries the start line at the first put; when that needs more bytes, it waits for
    // a blank line after the bytes it has seen before it looks again. So a malformed head
    // that fails at once in one piece (a bare LF line end, a start line that stops short) may
    // wait in pieces: for a later blank line, the header limit or the read timeout. Either way
    // it is never served; nothing else may differ.
    if (whole.kind == Outcome::Kind::BadHead && pieces.kind == Outcome::Kind::NeedMore) {
        return 0;
    }
    fuzz::Check(whole.kind == pieces.kind, "outcome depends on how the bytes arrive", both);
    fuzz::Check(whole == pieces, "result depends on how the bytes arrive", both);
    return 0;
}
