#pragma once

#include <string>
#include <string_view>

namespace platform::router {

// The canonical form of a decoded request path: rooted, no repeated "/", no "." segments, each
// ".." removed with the segment before it (a ".." at the root is dropped), and a final "/"
// kept when the path had one. An empty path becomes "/".
std::string CleanPath(std::string_view path);

// True exactly when CleanPath(path) == path, without building the cleaned copy: the check
// every request pays before any route is tried.
bool IsCleanPath(std::string_view path) noexcept;

// Appends `path` percent-encoded for a Location header: ASCII letters and digits and
// "-_.~$&+,/:;=@" stay as they are, every other byte becomes "%XX" (upper-case hex).
void AppendEncodedPath(std::string& out, std::string_view path);

// Appends `text` with & < > " ' replaced by "&amp;", "&lt;", "&gt;", "&#34;" and "&#39;".
void AppendHtmlEscaped(std::string& out, std::string_view text);

}  // namespace platform::router
