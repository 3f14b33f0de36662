#include "platform/http/wire/request_reader.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/http/wire/buffers.hpp"
#include "platform/http/wire/chars.hpp"
#include "platform/http/wire/field_rules.hpp"
#include "platform/http/wire/limits.hpp"
#include "platform/http/wire/target.hpp"

namespace platform::http {
namespace {

// Undoes obsolete line folding in place (RFC 9112 5.2 lets a server replace each fold with
// spaces). A folded value becomes the contents of its lines joined by one space, as Beast
// joins them, padded with spaces up to the CRLF of its last line: no byte of the head moves,
// and Beast, which joins folds in a fixed buffer of 4 KiB, sees one line per field and so no
// limit but the head's. `head` holds a whole head that the scanner accepted.
void unfold(std::span<char> head) noexcept {
    const std::string_view text(head.data(), head.size());
    char* const data = head.data();
    std::size_t line = text.find('\n') + 1;  // the first field line, which cannot be a fold
    while (data[line] != '\r') {
        std::size_t cr = text.find('\r', line);
        if (!chars::IsBlank(data[cr + 2])) {
            line = cr + 2;
            continue;
        }
        std::size_t out = text.find(':', line) + 1;
        std::size_t from = out;
        bool joined = false;
        for (;;) {
            std::size_t first = from;
            std::size_t last = cr;
            while (first < last && chars::IsBlank(data[first])) {
                ++first;
            }
            while (last > first && chars::IsBlank(data[last - 1])) {
                --last;
            }
            if (first < last) {
                if (joined) {
                    data[out++] = ' ';
                }
                std::memmove(data + out, data + first, last - first);
                out += last - first;
                joined = true;
            }
            if (!chars::IsBlank(data[cr + 2])) {
                break;
            }
            from = cr + 2;
            cr = text.find('\r', from);
        }
        std::fill(data + out, data + cr, ' ');
        line = cr + 2;
    }
}

}  // namespace

void RequestReader::reset() {
    scanner_.reset();
    head_.clear();
    parser_.reset();
    body_.startLength(0);
}

void RequestReader::trim() {
    trimHead();
    reset();
}

void RequestReader::trimHead() noexcept {
    head_.clear();
    ClearKeepingSmall(head_.arena);
    ClearKeepingSmall(path_);
}

bool RequestReader::keepAlive() const noexcept {
    return !head_.connectionClose && (head_.versionMinor >= 1 || head_.connectionKeepAlive);
}

RequestHeadView RequestReader::view() const {
    const RequestHead& h = head_;
    return RequestHeadView{h.text(h.methodAt, h.methodLen),
                           h.text(h.targetAt, h.targetLen),
                           h.text(h.pathAt, h.pathLen),
                           h.text(h.queryAt, h.queryLen),
                           h.versionMajor,
                           h.versionMinor,
                           h.fields()};
}

RequestReader::HeadVerdict RequestReader::readHead(std::string_view bytes) {
    const HeadScanner::Verdict verdict = scanner_.scan(bytes.substr(0, kHeaderReadLimitBytes));
    switch (verdict) {
        case HeadScanner::Verdict::NeedMore:
            return bytes.size() >= kHeaderReadLimitBytes ? HeadVerdict::TooLarge
                                                         : HeadVerdict::NeedMore;
        case HeadScanner::Verdict::Malformed:
            return HeadVerdict::Malformed;
        case HeadScanner::Verdict::BadVersion:
            return HeadVerdict::BadVersion;
        case HeadScanner::Verdict::Complete:
            break;
    }
    // The head is kept as one copy of its bytes, in which every view the request hands out
    // points, whatever its number of fields.
    std::string& arena = head_.arena;
    arena.assign(bytes.substr(scanner_.skippedBytes(), scanner_.headBytes()));
    // A later HTTP/1 minor version must be understood as HTTP/1.1.
    char& minor = arena[scanner_.minorDigitAt() - scanner_.skippedBytes()];
    if (minor > '1') {
        minor = '1';
    }
    if (scanner_.folded()) {
        unfold(std::span(arena.data(), arena.size()));
    }
    head_.fieldsAt = static_cast<std::uint32_t>(arena.find('\n') + 1);
    head_.fieldsLen = static_cast<std::uint32_t>(arena.size() - 2 - head_.fieldsAt);
    return parseHead();
}

// The scanner has seen the whole head, so Beast gets it in one piece and stops at its end.
RequestReader::HeadVerdict RequestReader::parseHead() {
    namespace bhttp = boost::beast::http;
    const std::string& head = head_.arena;
    RequestParser& parser = parser_.emplace(head_);
    parser.header_limit(static_cast<std::uint32_t>(kHeaderReadLimitBytes));
    parser.body_limit(boost::none);  // bodies are streamed to the handler, never held
    boost::beast::error_code ec;
    const std::size_t n = parser.put(boost::asio::buffer(head.data(), head.size()), ec);
    if (ec == bhttp::error::header_limit) {
        return HeadVerdict::TooLarge;
    }
    if (ec || n != head.size() || !parser.is_header_done()) {
        return HeadVerdict::Malformed;
    }
    return checkHead();
}

// The rules Beast leaves to the server: the one "Host" field HTTP/1.1 requires and its form,
// the target's form and escapes, and the body's framing.
RequestReader::HeadVerdict RequestReader::checkHead() {
    if (head_.hostCount > 1 || (head_.versionMinor >= 1 && head_.hostCount == 0)) {
        return HeadVerdict::Malformed;
    }
    const auto method = head_.text(head_.methodAt, head_.methodLen);
    const auto target = head_.text(head_.targetAt, head_.targetLen);
    const auto parts = SplitTarget(method, target);
    if (!parts) {
        return HeadVerdict::Malformed;
    }
    // Decoded into a buffer of its own first: appending to the arena may move the views above.
    path_.clear();
    if (!AppendPercentDecoded(path_, parts->path)) {
        return HeadVerdict::Malformed;
    }
    head_.pathAt = static_cast<std::uint32_t>(head_.arena.size());
    head_.pathLen = static_cast<std::uint32_t>(path_.size());
    head_.queryAt =
        parts->rawQuery.empty()
            ? head_.targetAt
            : static_cast<std::uint32_t>(parts->rawQuery.data() - target.data()) + head_.targetAt;
    head_.queryLen = static_cast<std::uint32_t>(parts->rawQuery.size());
    head_.arena.append(path_);
    if (!head_.hostValid) {
        return HeadVerdict::Malformed;
    }
    return checkFraming();
}

// A body framed two ways, or by a coding the server does not know, would be read one way here
// and another way by a proxy in front: the bytes of one request could become a second.
RequestReader::HeadVerdict RequestReader::checkFraming() {
    const TransferCoding coding =
        head_.transferEncoding ? JudgeTransferEncoding(head_.fields()) : TransferCoding::None;
    if (coding == TransferCoding::None) {
        body_.startLength(parser_->content_length().value_or(0));
        return HeadVerdict::Complete;
    }
    if (head_.versionMinor == 0 || parser_->content_length()) {
        return HeadVerdict::Malformed;
    }
    switch (coding) {
        case TransferCoding::Chunked:
            body_.startChunked();
            return HeadVerdict::Complete;
        case TransferCoding::NotImplemented:
            return HeadVerdict::NotImplemented;
        default:
            return HeadVerdict::Malformed;
    }
}

}  // namespace platform::http
