// Start-up: opens the store, builds every layer once from the bottom up, and serves the API.
// Every object made here lives until the process ends; each layer holds the one below by
// reference. A failure that reaches this file ends the process with a fatal log line.

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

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
    platform::log::Fatal(server.serve().message());
}
