#include "platform/http/server/workspace.hpp"

#include <vector>

#include "platform/http/wire/limits.hpp"

namespace platform::http {
namespace {

// Enough pooled workspaces for the requests a thread has in flight at once in ordinary
// load; beyond that they are freed, so a burst does not pin memory for good.
constexpr std::size_t kMaxPooledWorkspaces = 64;

template <class String>
void trim(String& s) {
    if (s.capacity() > kMaxKeptBufferBytes) {
        String().swap(s);
    }
    s.clear();
}

std::vector<std::unique_ptr<Workspace>>& pool() {
    thread_local std::vector<std::unique_ptr<Workspace>> workspaces;
    return workspaces;
}

}  // namespace

Workspace::Workspace() : in(kMaxBufferedBytes) {}

std::unique_ptr<Workspace> AcquireWorkspace() {
    auto& free = pool();
    if (free.empty()) {
        return std::make_unique<Workspace>();
    }
    std::unique_ptr<Workspace> ws = std::move(free.back());
    free.pop_back();
    return ws;
}

void ReleaseWorkspace(std::unique_ptr<Workspace> ws) {
    auto& free = pool();
    if (!ws || free.size() >= kMaxPooledWorkspaces) {
        return;
    }
    if (ws->in.capacity() > kMaxKeptBufferBytes) {
        ws->in.clear();
        ws->in.shrink_to_fit();
    }
    ws->in.clear();
    ws->reader.trim();
    if (ws->writer.body().capacity() > kMaxKeptBufferBytes) {
        ws->writer = ResponseWriter{};
    }
    ws->writer.reset();
    trim(ws->out);
    free.push_back(std::move(ws));
}

}  // namespace platform::http
