#include "platform/http/server/workspace.hpp"

#include "platform/http/wire/buffers.hpp"
#include "platform/http/wire/limits.hpp"

namespace platform::http {
namespace {

// Enough pooled workspaces for the requests a loop has in flight at once in ordinary
// load; beyond that they are freed, so a burst does not pin memory for good.
constexpr std::size_t kMaxPooledWorkspaces = 64;

}  // namespace

Workspace::Workspace() : in(kMaxBufferedBytes), body(in, reader.body(), context) {}

// The read buffer needs nothing here: a large head's growth went once the head was parsed.
void Workspace::trimAnswered() noexcept {
    reader.trimHead();
    writer.trim();
}

// The read buffer is shrunk, not swapped like the others: a fresh one would lose its size
// limit.
void Workspace::trim() noexcept {
    in.clear();
    if (in.capacity() > kMaxKeptBufferBytes) {
        in.shrink_to_fit();
    }
    reader.trim();
    writer.trim();
    ClearKeepingSmall(out);
}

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
    ws->trim();
    free_.push_back(std::move(ws));
}

}  // namespace platform::http
