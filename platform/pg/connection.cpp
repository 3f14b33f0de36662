/*
 * Opens PostgreSQL connections through libpq and reads its results. For a single host name,
 * Connect resolves the addresses itself and tries them in order; each attempt starts a
 * non-blocking connect that pollToEnd drives to its end. Whether the server was reached, together
 * with libpq's message, classifies a failure, and the SQLSTATE found there decides if the next
 * address gets a try. The result accessors read straight from the libpq result that the object
 * holds.
 */
#include "platform/pg/connection.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>

#include <libpq-fe.h>

#include "platform/pg/connect_failure.hpp"

namespace platform::pg {
namespace {

// Refusals that every other address of the host would repeat.
constexpr std::array<std::string_view, 4> kFinalCodes = {"28P01", "28000", "3D000", "42501"};

std::optional<std::string> find(const ConnParams& params, std::string_view keyword) {
    for (const auto& [k, v] : params) {
        if (k == keyword) {
            return v;
        }
    }
    return std::nullopt;
}

// The value libpq will use for `keyword`: the given one, else its environment or default.
std::string effective(const ConnParams& params, std::string_view keyword) {
    if (auto v = find(params, keyword)) {
        return *v;
    }
    // PQconndefaults returns null when memory runs out; the loop below then does not run and the
    // value reads as empty. The options are freed on return, after the value has been copied into
    // the string.
    const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconndefaults(),
                                                                               &PQconninfoFree);
    for (const PQconninfoOption* o = options.get(); o != nullptr && o->keyword != nullptr; ++o) {
        if (keyword == o->keyword && o->val != nullptr) {
            return o->val;
        }
    }
    return {};
}

// Names just these three parameters, so a password among them stays out of this part of the
// message.
std::string identity(const ConnParams& params) {
    return "failed to connect to `host=" + effective(params, "host") +
           " user=" + effective(params, "user") + " database=" + effective(params, "dbname") +
           "`: ";
}

// Unix sockets, host lists and given addresses go to libpq untouched, in one attempt.
bool needsResolving(const ConnParams& params) {
    if (find(params, "hostaddr")) {
        return false;
    }
    const std::string host = effective(params, "host");
    // An empty host is left to libpq as well, which then applies its own default.
    return !host.empty() && host.front() != '/' && host.front() != '@' &&
           host.find(',') == std::string::npos;
}

// Drives PQconnectPoll until it settles, noting whether the TCP connection was ever made.
bool pollToEnd(PGconn* conn, bool& reachedServer) {
    // libpq wants the first wait after PQconnectStartParams to be for writing, as if PQconnectPoll
    // had just asked for it.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
        // Asked for again on each pass, since PQconnectPoll may close the socket and open another.
        const int fd = PQsocket(conn);
        if (fd < 0) {
            return false;
        }
        pollfd waiter{fd, static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        if (::poll(&waiter, 1, -1) < 0 && errno != EINTR) {
            return false;
        }
        state = PQconnectPoll(conn);
        const ConnStatusType status = PQstatus(conn);
        // Any status past these two means that the TCP connection was made. The flag is not
        // cleared again, so a server that accepts and then refuses the login, ending in
        // CONNECTION_BAD, still counts as reached.
        if (status != CONNECTION_STARTED && status != CONNECTION_BAD) {
            reachedServer = true;
        }
    }
    return state == PGRES_POLLING_OK;
}

// On success `conn` is set and `failure` is blank; otherwise `conn` is empty and `failure` tells
// why.
struct Attempt {
    std::optional<Conn> conn;
    ConnectFailure failure;
};

Attempt attempt(const ConnParams& params) {
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    // Bound by reference, because the vectors keep pointers into the strings of `params`; copies
    // would be gone after each pass.
    for (const auto& [k, v] : params) {
        keywords.push_back(k.c_str());
        values.push_back(v.c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);

    // The final 0 makes libpq take dbname as a plain name and not expand it as a connection
    // string.
    Conn conn(PQconnectStartParams(keywords.data(), values.data(), 0));
    if (conn.get() == nullptr) {
        return {std::nullopt, {"dial error", "out of memory", {}}};
    }
    // Verbose messages carry the SQLSTATE of a server refusal, which decides whether the
    // next address is worth trying.
    PQsetErrorVerbosity(conn.get(), PQERRORS_VERBOSE);
    bool reachedServer = false;
    if (PQstatus(conn.get()) != CONNECTION_BAD && pollToEnd(conn.get(), reachedServer)) {
        return {std::move(conn), {}};
    }
    // The message belongs to the connection, so it is turned into strings of its own before `conn`
    // is destroyed.
    return {std::nullopt, ClassifyConnectFailure(PQerrorMessage(conn.get()), reachedServer)};
}

}  // namespace

// Reports the state libpq last saw and sends nothing, so a server that has since gone away can
// still look healthy.
bool Conn::healthy() const {
    return raw_ && PQstatus(raw_.get()) == CONNECTION_OK;
}

void Conn::Finish::operator()(pg_conn* c) const {
    PQfinish(c);
}

void QueryResult::Clear::operator()(pg_result* r) const {
    PQclear(r);
}

int QueryResult::rows() const {
    return PQntuples(raw_.get());
}

int QueryResult::columns() const {
    return PQnfields(raw_.get());
}

std::optional<std::string_view> QueryResult::get(int row, int column) const {
    // PQgetvalue gives an empty string for NULL too, so this test is what keeps the two apart. The
    // view returned points into the result and must not outlive it.
    if (PQgetisnull(raw_.get(), row, column) != 0) {
        return std::nullopt;
    }
    return std::string_view(PQgetvalue(raw_.get(), row, column),
                            static_cast<std::size_t>(PQgetlength(raw_.get(), row, column)));
}

std::optional<std::int64_t> QueryResult::affected() const {
    // libpq gives the count as text: "3" after an UPDATE of three rows, empty for a command
    // without a count such as CREATE TABLE.
    const std::string_view text = PQcmdTuples(raw_.get());
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return n;
}

error::Result<std::vector<std::string>> ResolveHost(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
        return error::Fail(error::Error("lookup " + host + ": " + ::gai_strerror(rc)));
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    std::vector<std::string> addresses;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        std::array<char, NI_MAXHOST> text{};
        if (::getnameinfo(
                a->ai_addr, a->ai_addrlen, text.data(), text.size(), nullptr, 0, NI_NUMERICHOST) !=
            0) {
            continue;
        }
        // A linear search drops repeats while keeping the order of getaddrinfo.
        if (std::find(addresses.begin(), addresses.end(), text.data()) == addresses.end()) {
            addresses.emplace_back(text.data());
        }
    }
    return addresses;
}

error::Result<Conn> Connect(const ConnParams& params, const Resolver& resolve) {
    if (!needsResolving(params)) {
        Attempt a = attempt(params);
        if (a.conn) {
            return std::move(*a.conn);
        }
        return error::Fail(error::Error(kConnectError, identity(params) + a.failure.text()));
    }
    const auto addresses = resolve(effective(params, "host"));
    if (!addresses || addresses->empty()) {
        const std::string cause =
            addresses ? std::string("no addresses") : std::string(addresses.error().message());
        return error::Fail(error::Error(
            kConnectError, identity(params) + "hostname resolving error (" + cause + ")"));
    }
    ConnParams withAddress = params;
    // `host` stays beside `hostaddr`: libpq dials the address but still uses the name, for
    // instance to check the server's certificate. The empty value is replaced before each attempt.
    withAddress.emplace_back("hostaddr", "");
    ConnectFailure last;
    for (const std::string& address : *addresses) {
        withAddress.back().second = address;
        Attempt a = attempt(withAddress);
        if (a.conn) {
            return std::move(*a.conn);
        }
        last = std::move(a.failure);
        // With three addresses, 28P01 from the first ends the loop at once. A dial error has an
        // empty code, matches nothing here and moves on; the error returned tells of the last
        // attempt made.
        if (std::find(kFinalCodes.begin(), kFinalCodes.end(), last.sqlstate) != kFinalCodes.end()) {
            break;
        }
    }
    return error::Fail(error::Error(kConnectError, identity(params) + last.text()));
}

}  // namespace platform::pg
