// Start-up: opens the store, builds every layer once from the bottom up, and serves the API.
// Every object made here lives until the process ends; each layer holds the one below by
// reference. A failure that reaches this file ends the process with a fatal log line.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <systemd/sd-daemon.h>

#include "database/pgDatabase.hpp"
#include "platform/http/server.hpp"
#include "platform/log/logger.hpp"
#include "wiring.hpp"

namespace {

constexpr const char* kDbHost = "localhost";
constexpr const char* kDbUser = "vesk";
constexpr const char* kDbName = "vesk";
constexpr std::uint16_t kDbPort = 15432;
constexpr std::string_view kListenAddress = ":8080";
// The operator's database password. When unset, libpq's own sources apply (PGPASSWORD, the
// password file); the program holds no password of its own.
constexpr const char* kPasswordVariable = "VESK_DB_PASSWORD";

// Under systemd with Type=notify, `systemctl start` waits for this message and fails when the
// process ends before it, so it is sent only once the database has been reached, the table
// migrated and the port bound. Without NOTIFY_SOCKET (started by hand, by the tests) it sends
// nothing and prints nothing. A failed send is logged: systemd would otherwise wait until its
// start timeout and kill a server that works.
void TellSystemdReady() {
    const int sent = sd_notify(0, "READY=1");
    if (sent < 0) {
        platform::log::Print(std::string("sd_notify: ") + std::strerror(-sent));
    }
}

}  // namespace

int main() {
    const char* password = std::getenv(kPasswordVariable);
    auto [db, err] =
        database::NewPgDatabase(kDbHost, kDbUser, password ? password : "", kDbName, kDbPort);
    if (err) {
        platform::log::Fatal(err.message());
    }
    wiring::Backend backend(*db);

    platform::log::Print("Starting server.");
    platform::http::Server& server = backend.server();
    if (auto listenErr = server.listen(kListenAddress)) {
        platform::log::Fatal(listenErr.message());
    }
    TellSystemdReady();
    platform::log::Fatal(server.serve().message());
}
