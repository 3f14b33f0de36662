#pragma once

#include <string>
#include <string_view>

namespace platform::pg {

// Why one connection attempt failed, in the words of the connect error.
struct ConnectFailure {
    std::string phase;  // "dial error", "auth error", "server error", "failed to receive message"
    std::string cause;  // for a server refusal "FATAL: <message> (SQLSTATE <code>)"
    std::string sqlstate;  // the server's code, empty when the server sent none

    // "<phase> (<cause>)", or the phase alone when there is no cause.
    std::string text() const;
};

// Reads libpq's verbose error message of a failed attempt. `reachedServer` tells whether the
// TCP connection was made: before that every failure is a dial error. A server refusal reads
// "...failed: FATAL:  28P01: <message>" followed by a LOCATION line.
ConnectFailure ClassifyConnectFailure(std::string_view libpqMessage, bool reachedServer);

}  // namespace platform::pg
