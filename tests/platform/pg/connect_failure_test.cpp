/*
 * Feeds ClassifyConnectFailure with libpq error texts and checks the phase, cause and SQLSTATE it
 * derives from them. The table covers server refusals with and without a code, missing passwords,
 * unreadable answers, and failures before a server was reached.
 */
#include "platform/pg/connect_failure.hpp"

#include <gtest/gtest.h>

namespace {

using platform::pg::ClassifyConnectFailure;

TEST(ConnectFailure, ReadsPhaseCauseAndCodeFromLibpqText) {
    const struct {
        const char* message;
        // Both rows with false end as a dial error. With true, the wording of the message decides
        // between server error, auth error and failed to receive message.
        bool reachedServer;
        // Just the first line of the message survives, so LOCATION and the "Is the server running"
        // hint vanish. Dial errors keep the "connection to server at" part; the others drop it. A
        // code moves to the end: "FATAL:  3D000: database ..." becomes "FATAL: database ...
        // (SQLSTATE 3D000)".
        const char* text;
        // Empty when the message carries no code, even if the server was reached.
        const char* sqlstate;
    } cases[] = {
        {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28P01: password "
         "authentication failed for user \"vesk\"\nLOCATION:  auth_failed, auth.c:334\n",
         true,
         "server error (FATAL: password authentication failed for user \"vesk\" (SQLSTATE "
         "28P01))",
         "28P01"},
        {"connection to server at \"::1\", port 5432 failed: FATAL:  3D000: database \"nodb\" "
         "does not exist\nLOCATION:  InitPostgres, postinit.c:948\n",
         true,
         "server error (FATAL: database \"nodb\" does not exist (SQLSTATE 3D000))",
         "3D000"},
        {"connection to server at \"127.0.0.2\", port 5432 failed: Connection refused\n\tIs the "
         "server running on that host and accepting TCP/IP connections?\n",
         false,
         "dial error (connection to server at \"127.0.0.2\", port 5432 failed: Connection "
         "refused)",
         ""},
        {"connection to server at \"127.0.0.1\", port 5432 failed: fe_sendauth: no password "
         "supplied\n",
         true,
         "auth error (fe_sendauth: no password supplied)",
         ""},
        {"connection to server at \"127.0.0.1\", port 5432 failed: server closed the connection "
         "unexpectedly\n",
         true,
         "server error (server closed the connection unexpectedly)",
         ""},
        {"connection to server at \"127.0.0.1\", port 5432 failed: received invalid response to "
         "SSL negotiation: H\n",
         true,
         "failed to receive message (received invalid response to SSL negotiation: H)",
         ""},
        {"connection to server at \"127.0.0.1\", port 5432 failed: expected authentication "
         "request from server, but received H\n",
         true,
         "failed to receive message (expected authentication request from server, but received "
         "H)",
         ""},
        {"invalid sslmode value: \"sometimes\"\n",
         false,
         "dial error (invalid sslmode value: \"sometimes\")",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto failure = ClassifyConnectFailure(c.message, c.reachedServer);
        EXPECT_EQ(failure.text(), c.text);
        EXPECT_EQ(failure.sqlstate, c.sqlstate);
    }
}

}  // namespace
