#pragma once

#include <string>
#include <string_view>

#include "platform/http/headers.hpp"

namespace platform::http {

// The answer a handler builds. The server writes it out once the handler returns; until then
// nothing reaches the client, so headers may be set at any point before writeHeader.
class ResponseWriter {
  public:
    // The header map; changes after writeHeader have no effect on the answer.
    Headers& header() noexcept { return header_; }
    const Headers& header() const noexcept { return header_; }
    // Fixes the status; later calls are ignored.
    void writeHeader(int status) noexcept {
        if (status_ == 0) {
            status_ = status;
        }
    }
    // Appends to the body; fixes the status at 200 if none was written.
    void write(std::string_view bytes) {
        writeHeader(200);
        body_.append(bytes);
    }

    // Ends the connection after this answer, which says so ("Connection: close"). The server
    // decides from this alone: a Connection field set by hand is sent as it is, no more.
    void closeConnection() {
        closes_ = true;
        header_.set("Connection", "close");
    }
    bool closesConnection() const noexcept { return closes_; }

    int status() const noexcept { return status_; }
    bool headerWritten() const noexcept { return status_ != 0; }
    const std::string& body() const noexcept { return body_; }

    // Makes the writer ready for the next answer, keeping its buffers.
    void reset() noexcept {
        header_.clear();
        body_.clear();
        status_ = 0;
        closes_ = false;
    }
    // Makes the writer ready for the next answer, giving back the memory of a large one.
    void trim() noexcept;

  private:
    Headers header_;
    std::string body_;
    int status_ = 0;
    bool closes_ = false;
};

}  // namespace platform::http
