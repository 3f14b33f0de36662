// The request reader fed raw bytes the way a connection feeds it: the head until it is judged,
// then the body piece by piece. Every input ends in exactly one outcome, the same however the
// bytes arrive, a refusal comes with the byte that decides it, and memory is bounded by the
// input with no loop that stops moving.
//
// Input: the raw bytes of one request (and whatever follows it).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support.hpp"
#include "platform/http/wire/request_reader.hpp"

namespace {

using platform::http::BodyDecoder;
using platform::http::RequestReader;

struct Outcome {
    enum class Kind { NeedMore, Refused, BadBody, Complete } kind = Kind::NeedMore;
    RequestReader::HeadVerdict verdict = RequestReader::HeadVerdict::NeedMore;
    std::size_t decidedAt = 0;  // bytes received when the head was judged
    std::string method, target, path;
    unsigned version = 0;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;
    std::size_t headBytes = 0;     // with the empty lines before the request line
    std::size_t messageBytes = 0;  // where the next request starts, once complete
    bool keepAlive = false;

    // Everything but decidedAt, which depends on where the pieces end.
    bool sameResult(const Outcome& o) const {
        return kind == o.kind && verdict == o.verdict && method == o.method && target == o.target &&
               path == o.path && version == o.version && fields == o.fields && body == o.body &&
               headBytes == o.headBytes && messageBytes == o.messageBytes &&
               keepAlive == o.keepAlive;
    }
};

void recordHead(const RequestReader& reader, std::size_t received, Outcome& out) {
    const auto& h = reader.head();
    fuzz::Check(h.arena.size() <= received + h.pathLen, "the head holds more bytes than arrived");
    out.method = h.text(h.methodAt, h.methodLen);
    out.target = h.text(h.targetAt, h.targetLen);
    out.path = h.text(h.pathAt, h.pathLen);
    out.version = h.versionMajor * 10 + h.versionMinor;
    fuzz::Check(!out.method.empty(), "a request without a method");
    for (const auto f : h.fields()) {
        out.fields.emplace_back(f.name, f.value);
    }
    out.headBytes = reader.headBytes();
    out.keepAlive = reader.keepAlive();
}

// Feeds the pieces in turn, each to the reader as soon as it has arrived.
Outcome parse(const std::vector<std::string_view>& pieces) {
    Outcome out;
    RequestReader reader;
    reader.reset();
    std::string in;  // received and not yet consumed
    std::size_t received = 0;
    bool headDone = false;
    for (const std::string_view piece : pieces) {
        in.append(piece);
        received += piece.size();
        if (!headDone) {
            const auto verdict = reader.readHead(in);
            if (verdict == RequestReader::HeadVerdict::NeedMore) {
                continue;
            }
            out.verdict = verdict;
            out.decidedAt = received;
            if (verdict != RequestReader::HeadVerdict::Complete) {
                out.kind = Outcome::Kind::Refused;
                return out;
            }
            headDone = true;
            recordHead(reader, received, out);
            in.erase(0, reader.headBytes());
            out.messageBytes = reader.headBytes();
        }
        while (!in.empty() && !reader.body().done()) {
            const BodyDecoder::Step step = reader.body().feed(in);
            fuzz::Check(step.taken <= in.size(), "the decoder took more than it was given");
            fuzz::Check(step.taken > 0 || step.status != BodyDecoder::Status::NeedMore,
                        "the decoder made no progress");
            if (!step.piece.empty()) {
                fuzz::Check(step.piece.data() >= in.data() &&
                                step.piece.data() + step.piece.size() <= in.data() + step.taken,
                            "a body piece outside the bytes taken");
                out.body.append(step.piece);
            }
            in.erase(0, step.taken);
            out.messageBytes += step.taken;
            if (step.status == BodyDecoder::Status::Malformed ||
                step.status == BodyDecoder::Status::LineTooLong) {
                out.kind = Outcome::Kind::BadBody;
                return out;
            }
        }
        if (reader.body().done()) {
            out.kind = Outcome::Kind::Complete;
            return out;
        }
    }
    return out;
}

void checkComplete(const Outcome& out, std::string_view bytes) {
    if (out.kind != Outcome::Kind::Complete) {
        return;
    }
    fuzz::Check(out.version == 10 || out.version == 11, "a version other than 1.0 and 1.1");
    fuzz::Check(bytes.find(out.method + " " + out.target + " HTTP/") != std::string_view::npos,
                "method and target not as sent");
    fuzz::Check(out.messageBytes <= bytes.size(), "the message ends beyond the input");
    fuzz::Check(bytes.substr(out.messageBytes - 4, 2) == "\r\n" || !out.body.empty(),
                "a message without a body that does not end in an empty line");
    const auto framed = [&](std::string_view name) {
        for (const auto& [n, v] : out.fields) {
            if (n.size() == name.size() &&
                std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                    return (a | 0x20) == (b | 0x20);
                })) {
                return true;
            }
        }
        return false;
    };
    if (!framed("transfer-encoding")) {
        fuzz::Check(bytes.substr(out.headBytes, out.body.size()) == out.body,
                    "body differs from the bytes after the head");
        fuzz::Check(out.messageBytes == out.headBytes + out.body.size(),
                    "a body framed by its length ends elsewhere");
    } else {
        fuzz::Check(!framed("content-length"), "a body framed two ways was accepted");
        fuzz::Check(out.version == 11, "a chunked HTTP/1.0 body was accepted");
    }
}

std::string describe(const Outcome& o) {
    static constexpr const char* kKinds[] = {"need more", "refused", "bad body", "complete"};
    return std::string(kKinds[static_cast<int>(o.kind)]) + " (verdict " +
           std::to_string(static_cast<int>(o.verdict)) + " at " + std::to_string(o.decidedAt) +
           "), head " + std::to_string(o.headBytes) + " bytes, body " +
           std::to_string(o.body.size()) + ", message " + std::to_string(o.messageBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Outcome whole = parse({bytes});
    checkComplete(whole, bytes);
    const auto pieces = fuzz::Split(bytes, fuzz::Seed(bytes), 13);
    const Outcome split = parse(pieces);
    fuzz::Check(whole.sameResult(split),
                "result depends on how the bytes arrive",
                describe(whole) + " | " + describe(split));
    // Byte by byte, the head is judged on the byte that decides it; in other pieces, on the
    // first piece that holds that byte.
    std::vector<std::string_view> single;
    for (std::size_t i = 0; i < bytes.size() && i < 4096; ++i) {
        single.push_back(bytes.substr(i, 1));
    }
    if (bytes.size() <= 4096) {
        const Outcome bytewise = parse(single);
        fuzz::Check(whole.sameResult(bytewise),
                    "result differs when the bytes arrive one by one",
                    describe(whole) + " | " + describe(bytewise));
        if (bytewise.verdict != RequestReader::HeadVerdict::NeedMore) {
            std::size_t end = 0;
            for (const std::string_view piece : pieces) {
                end += piece.size();
                if (end >= bytewise.decidedAt) {
                    break;
                }
            }
            fuzz::Check(split.decidedAt == end,
                        "the head was judged later than the byte that decides it",
                        describe(bytewise) + " | " + describe(split));
        }
    }
    return 0;
}
