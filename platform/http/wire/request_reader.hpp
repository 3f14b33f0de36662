#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "platform/http/wire/body_decoder.hpp"
#include "platform/http/wire/head_scanner.hpp"
#include "platform/http/wire/request_parser.hpp"

namespace platform::http {

// Frames the requests of one connection from the bytes as they arrive, and does no I/O of its
// own: the head through the scanner and Beast's parser, the rules HTTP/1.1 leaves to the
// server, then the body through the decoder. Every verdict depends on the bytes alone, never
// on how they were split. The connection and the fuzz targets drive the same code.
class RequestReader {
  public:
    enum class HeadVerdict {
        NeedMore,        // the head is not complete yet
        Complete,        // complete and valid: head() and body() describe the request
        TooLarge,        // 431
        Malformed,       // 400
        BadVersion,      // 505: not HTTP/1
        NotImplemented,  // 501: a transfer coding the server cannot decode
    };

    // Starts on the next request of the connection.
    void reset();

    // Judges `buffered`, every byte received and not yet consumed, the head's first byte
    // first. Called again with the same bytes and more until the verdict is not NeedMore.
    // Once Complete, the first headBytes() bytes (with the empty lines before the request line)
    // are the head's and the rest belongs to the body; head() holds a copy of its own, so the
    // buffer may be reused at once.
    HeadVerdict readHead(std::string_view buffered);

    std::size_t headBytes() const noexcept {
        return scanner_.skippedBytes() + scanner_.headBytes();
    }
    const RequestHead& head() const noexcept { return head_; }
    // Once Complete: what the head says, viewing head().
    RequestHeadView view() const;
    // Whether the connection may carry another request after this one (RFC 9112 9.3): not
    // when any Connection field lists "close"; for HTTP/1.0 only when one lists "keep-alive".
    bool keepAlive() const noexcept;
    BodyDecoder& body() noexcept { return body_; }

    // Gives back the memory an unusually large head took, and starts anew.
    void trim();
    // Gives back the memory of an unusually large head once its request is answered, while
    // the body's framing state stays for the connection to judge: head() and view() are
    // empty from then on.
    void trimHead() noexcept;

  private:
    HeadVerdict parseHead();
    HeadVerdict checkHead();
    HeadVerdict checkFraming();

    HeadScanner scanner_;
    RequestHead head_;
    std::optional<RequestParser> parser_;  // Beast parsers are single-use: one per request
    BodyDecoder body_;
    std::string path_;  // the decoded path, before it joins the arena
};

}  // namespace platform::http
