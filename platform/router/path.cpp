/*
 * Brings request paths into one form and escapes text for redirects. `CleanPath` builds its result
 * segment by segment, while `IsCleanPath` only scans; the two must agree, since the router
 * redirects a path that fails the check to its cleaned form. The two append functions work byte by
 * byte and add to what `out` already holds.
 */
#include "platform/router/path.hpp"

namespace platform::router {
namespace {

bool isDotSegment(std::string_view seg) noexcept {
    return seg == "." || seg == "..";
}

// Bytes from 0x80 up give false, and so does '%', so a percent sign in a decoded path is sent as
// "%25".
bool staysUnencoded(unsigned char c) noexcept {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    switch (c) {
        case '-':
        case '_':
        case '.':
        case '~':
        case '$':
        case '&':
        case '+':
        case ',':
        case '/':
        case ':':
        case ';':
        case '=':
        case '@':
            return true;
        default:
            return false;
    }
}

}  // namespace

// For "/a/../b//c/", `out` goes "/", "/a", "/", "/b", "/b/c", and then gets its final slash back:
// "/b/c/".
std::string CleanPath(std::string_view path) {
    std::string out = "/";
    out.reserve(path.size() + 2);
    std::size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '/') {
            ++i;
            continue;
        }
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view seg = path.substr(i, end - i);
        i = end;
        if (seg == ".") {
            continue;
        }
        if (seg == "..") {
            // out is "/" or "/a/b": cut back to the previous "/" but never past the root.
            const std::size_t cut = out.rfind('/');
            out.resize(cut == 0 ? 1 : cut);
            continue;
        }
        if (out.size() > 1) {
            out += '/';
        }
        out += seg;
    }
    // Only a literal final slash counts: "/a/." gives "/a". The root already ends in a slash and
    // must not get a second.
    if (!path.empty() && path.back() == '/' && out != "/") {
        out += '/';
    }
    return out;
}

bool IsCleanPath(std::string_view path) noexcept {
    if (path.empty() || path[0] != '/') {
        return false;
    }
    // Every segment between two slashes must be a real name; only the last may be empty,
    // which is the kept final slash.
    std::size_t i = 1;
    while (i < path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view seg = path.substr(i, end - i);
        if (seg.empty() || isDotSegment(seg)) {
            return false;
        }
        // For "/a/" this gives 3, the size of the path, so the loop ends before the empty last
        // segment is looked at. In "/a//" the segment at 3 is still inside the path and fails.
        i = end + 1;
    }
    return true;
}

void AppendEncodedPath(std::string& out, std::string_view path) {
    // Upper case, unlike platform/hex.hpp: the Location answered carries upper-case escapes.
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : path) {
        // Plain char may be signed; a byte such as 0xC3 would then make `c >> 4` a negative index
        // instead of 0xC.
        const auto c = static_cast<unsigned char>(ch);
        if (staysUnencoded(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
}

void AppendHtmlEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&#34;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
}

}  // namespace platform::router
