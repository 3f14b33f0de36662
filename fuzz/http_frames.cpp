#include "fuzz/http_frames.hpp"

#include <string>

#include <http_parser.h>

#include "platform/http/wire/limits.hpp"
#include "platform/http/wire/request_reader.hpp"

namespace fuzz::http {
namespace {

using platform::http::BodyDecoder;
using platform::http::RequestReader;
using Stop = Framing::Stop;

const char* refusalName(RequestReader::HeadVerdict verdict) {
    switch (verdict) {
        case RequestReader::HeadVerdict::TooLarge:
            return "431";
        case RequestReader::HeadVerdict::Malformed:
            return "400";
        case RequestReader::HeadVerdict::BadVersion:
            return "505";
        case RequestReader::HeadVerdict::NotImplemented:
            return "501";
        default:
            return "?";
    }
}

// A field line that starts with white space continues the one before (obs-fold).
bool hasFold(std::string_view head) {
    for (std::size_t i = head.find('\n'); i != std::string_view::npos && i + 1 < head.size();
         i = head.find('\n', i + 1)) {
        if (head[i + 1] == ' ' || head[i + 1] == '\t') {
            return true;
        }
    }
    return false;
}

void recordHead(const RequestReader& reader, std::string_view in, Message& m) {
    const auto& h = reader.head();
    m.method = h.text(h.methodAt, h.methodLen);
    m.target = h.text(h.targetAt, h.targetLen);
    m.versionMajor = h.versionMajor;
    m.versionMinor = h.versionMinor;
    for (const auto f : h.fields()) {
        m.fields.emplace_back(f.name, f.value);
    }
    m.keepAlive = reader.keepAlive();
    m.folded = hasFold(in.substr(0, reader.headBytes()));
}

// Reads one request from the start of `in` (what is left of the input), taking its bytes
// off; false when it stopped before the request was complete, with `out.stop` saying why.
bool readOne(RequestReader& reader, std::string& in, Message& m, Framing& out) {
    reader.reset();
    const auto verdict = reader.readHead(in);
    if (verdict == RequestReader::HeadVerdict::NeedMore) {
        out.stop = Stop::Incomplete;
        return false;
    }
    if (verdict != RequestReader::HeadVerdict::Complete) {
        out.stop = Stop::Refused;
        out.refusal = refusalName(verdict);
        return false;
    }
    recordHead(reader, in, m);
    in.erase(0, reader.headBytes());
    m.end += reader.headBytes();
    while (!in.empty() && !reader.body().done()) {
        const BodyDecoder::Step step = reader.body().feed(in);
        m.body.append(step.piece);
        in.erase(0, step.taken);
        m.end += step.taken;
        if (step.status == BodyDecoder::Status::Malformed ||
            step.status == BodyDecoder::Status::LineTooLong) {
            out.stop = Stop::Refused;
            out.refusal =
                step.status == BodyDecoder::Status::Malformed ? "bad body" : "body line too long";
            return false;
        }
    }
    if (!reader.body().done()) {
        out.stop = Stop::Incomplete;
        return false;
    }
    return true;
}

// What http_parser hands over in callbacks, possibly in pieces, for the message under way.
struct Collector {
    Message message;
    bool inTrailers = false;
    bool lastWasValue = false;
    bool fieldPending = false;
};

Collector& collector(http_parser* p) {
    return *static_cast<Collector*>(p->data);
}

int onBegin(http_parser* p) {
    collector(p) = Collector{};
    return 0;
}

int onUrl(http_parser* p, const char* at, std::size_t n) {
    collector(p).message.target.append(at, n);
    return 0;
}

// Field names and values may come in several calls; a name call after a value call starts
// the next field. Trailer fields come the same way after the head, and are left out, as our
// reader drops them.
int onField(http_parser* p, const char* at, std::size_t n) {
    Collector& c = collector(p);
    if (c.inTrailers) {
        return 0;
    }
    if (!c.fieldPending || c.lastWasValue) {
        c.message.fields.emplace_back();
        c.fieldPending = true;
    }
    c.message.fields.back().first.append(at, n);
    c.lastWasValue = false;
    return 0;
}

int onValue(http_parser* p, const char* at, std::size_t n) {
    Collector& c = collector(p);
    if (c.inTrailers || c.message.fields.empty()) {
        return 0;
    }
    c.message.fields.back().second.append(at, n);
    c.lastWasValue = true;
    return 0;
}

int onHeadersComplete(http_parser* p) {
    Collector& c = collector(p);
    c.inTrailers = true;
    c.message.method = http_method_str(static_cast<http_method>(p->method));
    c.message.versionMajor = p->http_major;
    c.message.versionMinor = p->http_minor;
    return 0;
}

int onBody(http_parser* p, const char* at, std::size_t n) {
    collector(p).message.body.append(at, n);
    return 0;
}

// Pausing here makes http_parser_execute return with the offset just past the message.
int onComplete(http_parser* p) {
    Collector& c = collector(p);
    c.message.keepAlive = http_should_keep_alive(p) != 0;
    c.message.upgrade = p->upgrade != 0;
    http_parser_pause(p, 1);
    return 0;
}

http_parser_settings settings() {
    http_parser_settings s;
    http_parser_settings_init(&s);
    s.on_message_begin = onBegin;
    s.on_url = onUrl;
    s.on_header_field = onField;
    s.on_header_value = onValue;
    s.on_headers_complete = onHeadersComplete;
    s.on_body = onBody;
    s.on_message_complete = onComplete;
    return s;
}

}  // namespace

Framing ReadWithOurs(std::string_view bytes, std::size_t maxMessages) {
    Framing out;
    RequestReader reader;
    std::string in(bytes);  // the reader may rewrite a later minor version in place
    std::size_t offset = 0;
    while (out.messages.size() < maxMessages) {
        Message m;
        m.end = offset;
        if (!readOne(reader, in, m, out)) {
            return out;
        }
        offset = m.end;
        const bool keep = m.keepAlive;
        out.messages.push_back(std::move(m));
        if (!keep) {
            out.stop = Stop::Closed;
            return out;
        }
    }
    out.stop = Stop::Limit;
    return out;
}

Framing ReadWithHttpParser(std::string_view bytes, std::size_t maxMessages) {
    static const http_parser_settings kSettings = [] {
        // The limit counts the start line and every field line alike, as ours does.
        http_parser_set_max_header_size(
            static_cast<std::uint32_t>(platform::http::kHeaderReadLimitBytes));
        return settings();
    }();
    Framing out;
    Collector c;
    http_parser p;
    http_parser_init(&p, HTTP_REQUEST);
    p.data = &c;
    std::size_t offset = 0;
    while (out.messages.size() < maxMessages) {
        if (offset == bytes.size()) {
            return out;  // no bytes at all would tell http_parser the connection ended
        }
        const std::size_t n =
            http_parser_execute(&p, &kSettings, bytes.data() + offset, bytes.size() - offset);
        offset += n;
        const auto err = HTTP_PARSER_ERRNO(&p);
        if (err != HPE_PAUSED) {
            out.stop = err == HPE_OK ? Stop::Incomplete : Stop::Refused;
            out.refusal = err == HPE_OK ? "" : http_errno_name(err);
            return out;
        }
        http_parser_pause(&p, 0);
        c.message.end = offset;
        out.messages.push_back(std::move(c.message));
        c = Collector{};
        const Message& m = out.messages.back();
        if (m.upgrade || !m.keepAlive) {
            out.stop = m.upgrade ? Stop::Upgrade : Stop::Closed;
            return out;
        }
    }
    out.stop = Stop::Limit;
    return out;
}

}  // namespace fuzz::http
