#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>

#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"
#include "platform/http/server/request_body.hpp"
#include "platform/http/wire/request_reader.hpp"

namespace platform::http {

// The buffers one request needs from its first byte to its answer. A connection holds one
// only while a request is in flight; idle connections hand it back, so an idle keep-alive
// connection costs little more than its socket, and a busy one allocates nothing once its
// loop's pool is warm.
struct Workspace {
    Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // Once the answer is serialised in `out`, gives back what it was made from when that
    // grew large (the request's head, the writer), so a client that reads the answer slowly
    // holds the answer's bytes alone. The body's framing state and unread bytes stay.
    // (The read buffer a large head grew was shrunk when the head was parsed.)
    void trimAnswered() noexcept;
    // Empties every buffer, giving back each one that grew past the bound a pooled
    // workspace may keep.
    void trim() noexcept;

    boost::beast::flat_buffer in;  // bytes read and not yet parsed
    RequestReader reader;
    ResponseWriter writer;
    std::string out;  // the serialised answer
    Context context;
    RequestBody body;  // reads through `in` and the reader's decoder
};

// The idle workspaces of one loop. A loop runs on one thread, so the pool needs no lock.
class WorkspacePool {
  public:
    // An idle workspace, or a new one.
    std::unique_ptr<Workspace> acquire();
    // Takes `ws` back, trimming what a large request or answer grew; beyond the pool's bound
    // it is freed.
    void release(std::unique_ptr<Workspace> ws);

  private:
    std::vector<std::unique_ptr<Workspace>> free_;
};

}  // namespace platform::http
