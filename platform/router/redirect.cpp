#include "platform/router/redirect.hpp"

#include "platform/router/path.hpp"

namespace platform::router {
namespace {

bool isAlpha(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSchemeChar(char c) noexcept {
    return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// "scheme://authority" at the front of an absolute-form target, kept as received; empty for
// an origin-form target. Parsed by hand: only this prefix is needed, and the path and query
// already come decoded and split from the server.
std::string_view schemeAndAuthority(std::string_view target) noexcept {
    if (target.empty() || !isAlpha(target[0])) {
        return {};
    }
    std::size_t i = 1;
    while (i < target.size() && isSchemeChar(target[i])) {
        ++i;
    }
    if (target.substr(i, 3) != "://") {
        return {};
    }
    const std::size_t end = target.find_first_of("/?", i + 3);
    return target.substr(0, end == std::string_view::npos ? target.size() : end);
}

bool hasQuery(const http::Request& r) noexcept {
    return !r.rawQuery.empty() || r.target.find('?') != std::string_view::npos;
}

}  // namespace

std::string RequestUrlWithPath(const http::Request& r, std::string_view path) {
    const std::string_view origin = schemeAndAuthority(r.target);
    std::string url;
    url.reserve(origin.size() + path.size() * 3 + r.rawQuery.size() + 1);
    url.append(origin);
    AppendEncodedPath(url, path);
    if (hasQuery(r)) {
        url += '?';
        url.append(r.rawQuery);
    }
    return url;
}

std::string CleaningLocation(const http::Request& r) {
    return RequestUrlWithPath(r, CleanPath(r.path));
}

std::string StrictSlashLocation(const http::Request& r, bool wantSlash) {
    std::string path(r.path);
    if (wantSlash) {
        path += '/';
    } else if (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    // A relative redirect target is cleaned before it is sent. This one already is: the path
    // passed cleaning, and one final "/" more or less and the encoding keep it clean.
    return RequestUrlWithPath(r, path);
}

void WriteMovedPermanently(http::ResponseWriter& w,
                           std::string_view method,
                           std::string_view location) {
    w.header().set("Location", location);
    if (method != "GET") {
        w.writeHeader(301);
        return;
    }
    w.header().set("Content-Type", "text/html; charset=utf-8");
    std::string body = "<a href=\"";
    AppendHtmlEscaped(body, location);
    body += "\">Moved Permanently</a>.\n\n";
    w.writeHeader(301);
    w.write(body);
}

}  // namespace platform::router
