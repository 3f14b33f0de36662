#include "platform/pg/connect_failure.hpp"

#include <optional>

namespace platform::pg {
namespace {

constexpr std::string_view kServerPrefix = "connection to server";
constexpr std::string_view kFailedMark = "failed: ";
// libpq gives up by itself when the server asks for a password it has not got.
constexpr std::string_view kClientAuthMark = "fe_sendauth:";
constexpr std::string_view kScramMark = "SCRAM";
// What libpq says when the peer answers, but not in PostgreSQL's protocol (another kind of
// server on the port): no error answer of a server, so not a "server error".
constexpr std::string_view kForeignPeerMarks[] = {
    "expected authentication request from server",
    "received invalid response to SSL negotiation",
    "received invalid response to GSSAPI negotiation",
    "received unencrypted data after SSL response",
    "unexpected message from server during startup",
    "message contents do not agree with length",
    "lost synchronization with server",
};

std::string_view firstLine(std::string_view text) {
    return text.substr(0, text.find('\n'));
}

// The part of libpq's text about the last attempt, after "connection to server ... failed: ".
std::string_view detail(std::string_view message) {
    const std::size_t start = message.rfind(kServerPrefix);
    if (start == std::string_view::npos) {
        return message;
    }
    const std::size_t mark = message.find(kFailedMark, start);
    if (mark == std::string_view::npos) {
        return message.substr(start);
    }
    return message.substr(mark + kFailedMark.size());
}

bool isSqlstate(std::string_view code) {
    if (code.size() != 5) {
        return false;
    }
    for (const char c : code) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) {
            return false;
        }
    }
    return true;
}

// "SEVERITY:  CODE: message" as written by a verbose libpq.
std::optional<ConnectFailure> serverRefusal(std::string_view line) {
    constexpr std::string_view kSep = ":  ";
    constexpr std::string_view kCodeSep = ": ";
    const std::size_t severityEnd = line.find(kSep);
    if (severityEnd == std::string_view::npos || severityEnd == 0) {
        return std::nullopt;
    }
    const std::string_view severity = line.substr(0, severityEnd);
    for (const char c : severity) {
        if (c < 'A' || c > 'Z') {
            return std::nullopt;
        }
    }
    const std::string_view rest = line.substr(severityEnd + kSep.size());
    const std::size_t codeEnd = rest.find(kCodeSep);
    if (codeEnd == std::string_view::npos || !isSqlstate(rest.substr(0, codeEnd))) {
        return std::nullopt;
    }
    const std::string_view code = rest.substr(0, codeEnd);
    const std::string_view text = rest.substr(codeEnd + kCodeSep.size());
    return ConnectFailure{
        "server error",
        std::string(severity) + ": " + std::string(text) + " (SQLSTATE " + std::string(code) + ")",
        std::string(code)};
}

}  // namespace

std::string ConnectFailure::text() const {
    return cause.empty() ? phase : phase + " (" + cause + ")";
}

ConnectFailure ClassifyConnectFailure(std::string_view libpqMessage, bool reachedServer) {
    if (!reachedServer) {
        return {"dial error", std::string(firstLine(libpqMessage)), {}};
    }
    const std::string_view line = firstLine(detail(libpqMessage));
    if (auto refusal = serverRefusal(line)) {
        return std::move(*refusal);
    }
    const bool auth = line.starts_with(kClientAuthMark) || line.find(kScramMark) != line.npos;
    if (auth) {
        return {"auth error", std::string(line), {}};
    }
    for (const std::string_view mark : kForeignPeerMarks) {
        if (line.starts_with(mark)) {
            return {"failed to receive message", std::string(line), {}};
        }
    }
    return {"server error", std::string(line), {}};
}

}  // namespace platform::pg
