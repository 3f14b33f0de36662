#include "platform/http/server/workspace.hpp"

#include "platform/http/wire/limits.hpp"

namespace platform::http {
namespace {

// Enough pooled workspaces for the requests a loop has in flight at once in ordinary
// load; beyond that they are freed, so a burst does not pin memory for good.
constexpr std::size_t kMaxPooledWorkspaces = 64;

}  // namespace

Workspace::Workspace() : in(kMaxBufferedBytes), body(in, reader.body(), context) {}

std::unique_ptr<Workspace> WorkspacePool::acquire() {
    if (free_.empty()) {
        return std::make_unique<Workspace>();
    }
    std::unique_ptr<Workspace> ws = std::move(free_.back());
    free_.pop_back();
    return ws;
}

void WorkspacePool::release(std::unique_ptr<Workspace> ws) {
    if (!ws || free_.size() >= kMaxPooledWorkspaces) {
        return;
    }
    ws->in.clear();
    if (ws->in.capacity() > kMaxKeptBufferBytes) {
        ws->in.shrink_to_fit();
    }
    ws->reader.trim();
    if (ws->writer.body().capacity() > kMaxKeptBufferBytes) {
        ws->writer = ResponseWriter{};
    }
    ws->writer.reset();
    ClearKeepingSmall(ws->out);
    free_.push_back(std::move(ws));
}

}  // namespace platform::http
