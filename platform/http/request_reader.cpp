#include "platform/http/request_reader.hpp"

#include <string_view>

#include "platform/http/field_rules.hpp"
#include "platform/http/headers.hpp"
#include "platform/http/limits.hpp"
#include "platform/http/target.hpp"

namespace platform::http {
namespace {

constexpr std::size_t kMaxKeptFields = 1024;

}  // namespace

void RequestReader::reset() {
    scanner_.reset();
    head_.clear();
    parser_.reset();
    body_.startLength(0);
}

void RequestReader::trim() {
    if (head_.arena.capacity() > kMaxKeptBufferBytes) {
        std::string().swap(head_.arena);
    }
    if (head_.slots.capacity() > kMaxKeptFields) {
        head_ = RequestHead{};
    }
    if (path_.capacity() > kMaxKeptBufferBytes) {
        std::string().swap(path_);
    }
    reset();
}

RequestReader::Head RequestReader::readHead(std::span<char> buffered) {
    const std::string_view bytes(buffered.data(), buffered.size());
    const HeadScanner::Verdict verdict = scanner_.scan(bytes.substr(0, kHeaderReadLimitBytes));
    switch (verdict) {
        case HeadScanner::Verdict::NeedMore:
            return bytes.size() >= kHeaderReadLimitBytes ? Head::TooLarge : Head::NeedMore;
        case HeadScanner::Verdict::Malformed:
            return Head::Malformed;
        case HeadScanner::Verdict::BadVersion:
            return Head::BadVersion;
        case HeadScanner::Verdict::Complete:
            break;
    }
    char& minor = buffered[scanner_.minorDigitAt()];
    if (minor > '1') {
        minor = '1';
    }
    return parseHead(buffered.subspan(scanner_.skippedBytes(), scanner_.headBytes()));
}

// The scanner has seen the whole head, so Beast gets it in one piece and stops at its end.
RequestReader::Head RequestReader::parseHead(std::span<char> head) {
    namespace bhttp = boost::beast::http;
    RequestParser& parser = parser_.emplace(head_);
    parser.header_limit(static_cast<std::uint32_t>(kHeaderReadLimitBytes));
    parser.body_limit(boost::none);  // bodies are streamed to the handler, never held
    boost::beast::error_code ec;
    const std::size_t n = parser.put(boost::asio::buffer(head.data(), head.size()), ec);
    if (ec == bhttp::error::header_limit) {
        return Head::TooLarge;
    }
    if (ec || n != head.size() || !parser.is_header_done()) {
        return Head::Malformed;
    }
    return checkHead();
}

// The rules Beast leaves to the server: the one "Host" field HTTP/1.1 requires and its form,
// the target's form and escapes, and the body's framing.
RequestReader::Head RequestReader::checkHead() {
    if (head_.hostCount > 1 || (head_.versionMinor >= 1 && head_.hostCount == 0)) {
        return Head::Malformed;
    }
    const auto method = head_.text(head_.methodAt, head_.methodLen);
    const auto target = head_.text(head_.targetAt, head_.targetLen);
    const auto parts = SplitTarget(method, target);
    if (!parts) {
        return Head::Malformed;
    }
    // Decoded into a buffer of its own first: appending to the arena may move the views above.
    path_.clear();
    if (!AppendPercentDecoded(path_, parts->path)) {
        return Head::Malformed;
    }
    head_.pathAt = static_cast<std::uint32_t>(head_.arena.size());
    head_.pathLen = static_cast<std::uint32_t>(path_.size());
    head_.queryAt =
        parts->rawQuery.empty()
            ? head_.targetAt
            : static_cast<std::uint32_t>(parts->rawQuery.data() - target.data()) + head_.targetAt;
    head_.queryLen = static_cast<std::uint32_t>(parts->rawQuery.size());
    head_.arena.append(path_);
    head_.publishFields();
    for (const RequestField& f : head_.fields) {
        if (EqualFold(f.name, "Host") && !IsValidHost(f.value)) {
            return Head::Malformed;
        }
    }
    return checkFraming();
}

// A body framed two ways, or by a coding the server does not know, would be read one way here
// and another way by a proxy in front: the bytes of one request could become a second.
RequestReader::Head RequestReader::checkFraming() {
    const TransferCoding coding = JudgeTransferEncoding(head_.fields);
    if (coding == TransferCoding::None) {
        body_.startLength(parser_->content_length().value_or(0));
        return Head::Ready;
    }
    if (head_.versionMinor == 0 || parser_->content_length()) {
        return Head::Malformed;
    }
    switch (coding) {
        case TransferCoding::Chunked:
            body_.startChunked();
            return Head::Ready;
        case TransferCoding::NotImplemented:
            return Head::NotImplemented;
        default:
            return Head::Malformed;
    }
}

}  // namespace platform::http
