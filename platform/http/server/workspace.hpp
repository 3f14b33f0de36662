#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>

#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"
#include "platform/http/wire/request_reader.hpp"

namespace platform::http {

// The buffers one request needs from its first byte to its answer. A connection holds one
// only while a request is in flight; idle connections hand it back, so an idle keep-alive
// connection costs little more than its socket, and a busy one allocates nothing once its
// thread's pool is warm.
struct Workspace {
    Workspace();

    boost::beast::flat_buffer in;  // bytes read and not yet parsed
    RequestReader reader;
    ResponseWriter writer;
    std::string out;  // the serialised answer
    Context context;
};

// A workspace from the calling thread's pool, or a new one. Each io_context runs on one
// thread, so the pool needs no lock.
std::unique_ptr<Workspace> AcquireWorkspace();

// Returns `ws` to the calling thread's pool, trimming buffers a large request grew.
void ReleaseWorkspace(std::unique_ptr<Workspace> ws);

}  // namespace platform::http
