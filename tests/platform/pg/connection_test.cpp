/*
 * Opens pools against a sandbox PostgreSQL server and checks the error returned and what is
 * printed to standard output. Tests choose the addresses to try by replacing the resolver, which
 * shows when Open moves on to the next address and when it stops. Failures that carry an SQLSTATE
 * end the attempt, while others let the next address be tried. Two tests supply their own port
 * instead, one that refuses connections and one answered by a peer that speaks HTTP.
 */
#include "platform/pg/connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pg/conninfo.hpp"
#include "platform/pg/pool.hpp"
#include "tests/support/pg_sandbox.hpp"

namespace {

using platform::pg::BuildConnInfo;
using platform::pg::PoolOptions;

// The sandbox listens on 127.0.0.1 only among the 127/8 addresses, so 127.0.0.2 refuses TCP.
constexpr const char* kListening = "127.0.0.1";
constexpr const char* kRefusing = "127.0.0.2";

// Makes a resolver that ignores the host name and returns `list` in order. The lambda holds its
// own copy, so it stays valid after this function returns.
PoolOptions addresses(std::vector<std::string> list) {
    PoolOptions options;
    options.resolve =
        [list](const std::string&) -> platform::error::Result<std::vector<std::string>> {
        return list;
    };
    return options;
}

class Connecting : public ::testing::Test {
  protected:
    void SetUp() override {
        auto s = sandbox::Require();
        // A fatal failure here makes GoogleTest skip the test body, so tests can use `settings`
        // without checking it.
        ASSERT_TRUE(s);
        settings = *s;
    }
    // The host is always "localhost", which is why errors name it even when the resolver supplies
    // other addresses.
    std::string conninfo(const std::string& password, const std::string& dbname = "vesk") const {
        return BuildConnInfo({"localhost", "vesk", password, dbname, settings.port});
    }
    // Opens with stdout captured; returns the error text, empty on success.
    std::string openError(const std::string& info, PoolOptions options) {
        ::testing::internal::CaptureStdout();
        // The pool lives until this function returns, so no test keeps one open. Tests that call
        // this twice start afresh each time.
        auto pool = platform::pg::Open(info, std::move(options));
        output = ::testing::internal::GetCapturedStdout();
        return pool ? std::string() : std::string(pool.error().message());
    }
    sandbox::Settings settings;
    // Holds what the latest openError call printed; the next call overwrites it.
    std::string output;
};

TEST_F(Connecting, GoesOnToTheNextAddressAfterADialFailure) {
    // The refusing address comes first, so success proves that the second one was tried. Nothing
    // may be printed for the failed first attempt.
    EXPECT_EQ(openError(conninfo(settings.password), addresses({kRefusing, kListening})), "");
    EXPECT_EQ(output, "");
}

TEST_F(Connecting, StopsAtOnceWhenTheServerRefuses) {
    // Going on would end at the refusing address and report a dial error instead.
    const struct {
        std::string password;
        std::string dbname;
        std::string cause;
    } cases[] = {
        {"wrong-password",
         "vesk",
         "FATAL: password authentication failed for user \"vesk\" (SQLSTATE 28P01)"},
        {settings.password,
         "no_such_db",
         "FATAL: database \"no_such_db\" does not exist (SQLSTATE 3D000)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dbname);
        const std::string err =
            openError(conninfo(c.password, c.dbname), addresses({kListening, kRefusing}));
        EXPECT_EQ(err,
                  "failed to connect to `host=localhost user=vesk database=" + c.dbname +
                      "`: server error (" + c.cause + ")");
        // The printed line must contain the returned error word for word, after a colour reset
        // sequence.
        EXPECT_NE(output.find("[error] \033[0mfailed to initialize database, got error " + err),
                  std::string::npos)
            << output;
        // The printed text also names this source file, where openError calls Open.
        EXPECT_NE(output.find(__FILE__), std::string::npos) << output;
        // The second case is the one that puts the real password in the connection string, so it
        // gives this check its force.
        EXPECT_EQ(output.find(settings.password), std::string::npos);
    }
}

TEST_F(Connecting, WithoutAPasswordUsesPgpasswordOrGivesUpAsAnAuthError) {
    // libpq also looks for passwords in a file. Pointing it at a missing path keeps a developer's
    // own file from supplying one.
    const sandbox::ScopedEnv passfile("PGPASSFILE", "/nonexistent/pgpass");
    {
        // The inner block limits this setting to the first attempt, so the ones below run without
        // a password.
        const sandbox::ScopedEnv pgpassword("PGPASSWORD", settings.password);
        EXPECT_EQ(openError(conninfo(""), addresses({kListening})), "");
    }
    const sandbox::ScopedEnv pgpassword("PGPASSWORD", std::nullopt);
    EXPECT_EQ(openError(conninfo(""), addresses({kListening})),
              "failed to connect to `host=localhost user=vesk database=vesk`: auth error "
              "(fe_sendauth: no password supplied)");
    // No SQLSTATE: the next address is tried, and its failure is the one reported.
    EXPECT_EQ(openError(conninfo(""), addresses({kListening, kRefusing})),
              "failed to connect to `host=localhost user=vesk database=vesk`: dial error "
              "(connection to server at \"127.0.0.2\", port " +
                  std::to_string(settings.port) + " failed: Connection refused)");
}

TEST_F(Connecting, NoServerListeningIsADialError) {
    const sandbox::RefusingPort closed;
    // Default options leave name resolution real. Localhost may then give an IPv4 or IPv6 address,
    // so the checks leave the address itself open.
    const std::string info =
        BuildConnInfo({"localhost", "vesk", settings.password, "vesk", closed.port()});
    const std::string err = openError(info, PoolOptions{});
    EXPECT_TRUE(
        err.starts_with("failed to connect to `host=localhost user=vesk database=vesk`: "
                        "dial error (connection to server at "))
        << err;
    EXPECT_NE(err.find("Connection refused"), std::string::npos) << err;
}

// A peer on the port that answers, but not as PostgreSQL (here an HTTP server), is no server
// refusing: the phase says the answer could not be read.
TEST_F(Connecting, APeerThatIsNotPostgresFailsToReceiveAMessage) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port is still zero here, which lets the kernel pick a free one; getsockname then reads
    // back the number for the connection string.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening starts before the peer thread does, so a client that connects early waits in the
    // queue and is not refused.
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    // Answers each client's first bytes like a web server, until the listener is shut down.
    std::jthread peer([listener] {
        for (;;) {
            const int c = ::accept(listener, nullptr, nullptr);
            if (c < 0) {
                return;
            }
            char request[512];
            // Waits for the client to speak first. Closing with its bytes unread could reset the
            // connection and lose the answer.
            if (::recv(c, request, sizeof request, 0) > 0) {
                constexpr std::string_view kAnswer = "HTTP/1.1 400 Bad Request\r\n\r\n";
                (void)!::send(c, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
            }
            ::close(c);
        }
    });
    const std::string info =
        BuildConnInfo({"localhost", "vesk", settings.password, "vesk", ntohs(addr.sin_port)});
    const std::string err = openError(info, addresses({kListening}));
    ::shutdown(listener, SHUT_RDWR);
    // The shutdown above makes a blocked accept fail, which ends the thread; without it this join
    // would hang. The descriptor is closed afterwards, so its number cannot be reused while the
    // thread still calls accept.
    peer.join();
    ::close(listener);
    EXPECT_TRUE(
        err.starts_with("failed to connect to `host=localhost user=vesk database=vesk`: "
                        "failed to receive message (expected authentication request from "))
        << err;
    // An SQLSTATE comes from a PostgreSQL server's own error report, and this peer sends none.
    EXPECT_EQ(err.find("SQLSTATE"), std::string::npos) << err;
}

TEST_F(Connecting, AnUnparsableStringIsReportedWithoutItsPassword) {
    // The trailing "junk" has no "=", so parsing fails after the password has already been read.
    // The error quotes the string with the password shown as xxxxx.
    const std::string err =
        openError("host=localhost password=" + settings.password + " junk", PoolOptions{});
    EXPECT_EQ(err,
              "cannot parse `host=localhost password=xxxxx junk`: missing \"=\" after a keyword");
    EXPECT_EQ(output.find(settings.password), std::string::npos);
    // Parse failures are printed as well as returned, so the masking has to hold in both places.
    EXPECT_NE(output.find(err), std::string::npos);
}

TEST_F(Connecting, AnUnresolvableHostIsReported) {
    PoolOptions options;
    // A failing resolver gives Open no address to dial. Its message appears in parentheses after
    // the phase, here "hostname resolving error".
    options.resolve =
        [](const std::string& host) -> platform::error::Result<std::vector<std::string>> {
        return platform::error::Fail(platform::error::Error("lookup " + host + ": no such host"));
    };
    EXPECT_EQ(openError(conninfo(settings.password), options),
              "failed to connect to `host=localhost user=vesk database=vesk`: hostname resolving "
              "error (lookup localhost: no such host)");
}

}  // namespace
