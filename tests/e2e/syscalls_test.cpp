#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/backend.hpp"
#include "tests/support/http_client.hpp"

// What the real program asks of the kernel per new connection and per keep-alive request,
// counted by strace over a bounded run on loopback, against what the README and the run of
// bench/runs/2027-01-04-6d070aa say a connection costs: no ioctl, one epoll_ctl per new
// connection and none per keep-alive request, an accept4 that finds nothing rare. These figures
// hang on Asio internals (platform/http/server/readiness.cpp) that no other test sees: a server
// that went back to Asio's own waits and socket set-up would answer every request right at twelve
// calls a connection.
//
// A count, not a timing: the client makes one request at a time, and only once every loop sleeps
// in epoll_wait again, so each request meets the loops as they are between clients on a quiet
// machine, however slow strace or a busy machine makes them. The program runs on two CPUs
// (taskset), so it has two loops wherever it runs.
namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kNewConnections = 300;
constexpr int kKeepAliveRequests = 600;
// Left quiet before a count ends, so the loops finish what the last answer started (the look
// that finds nothing, the close, the next wait) inside it.
constexpr auto kSettle = 300ms;

// What a unit of the load may cost at most. Measured when these were set: a new connection 8.02
// calls (accept4, epoll_ctl, epoll_wait for the listening socket and again for the request,
// recvfrom, the access line's write, sendto, close; getsockopt once per 64), a keep-alive request
// 6.00 (epoll_wait, recvfrom, write, sendto, then the poll of what else is ready and the read that
// finds nothing). Under wrk's many connections one epoll_wait reports several sockets and the look
// after an answer finds the next request, hence the README's 7 and 3; one at a time neither can.
// The totals allow half a call per unit more than was measured, so one call more on every
// connection or request fails.
struct Limit {
    const char* calls;  // a system call, "accept4 that found nothing" or "all"
    double perNewConnection;
    double perKeepAliveRequest;
};
constexpr Limit kLimits[] = {
    {"ioctl", 0, 0},
    {"epoll_ctl", 1.2, 0.02},
    {"accept4 that found nothing", 0.1, 0.02},
    {"all", 8.5, 6.5},
};

using Micros = std::int64_t;

Micros NowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// System calls entered by the traced threads, by name.
struct Calls {
    std::map<std::string, double> byName;
    double acceptFoundNothing = 0;
    double total = 0;

    double of(const std::string& what) const {
        if (what == "all") {
            return total;
        }
        if (what == "accept4 that found nothing") {
            return acceptFoundNothing;
        }
        const auto it = byName.find(what);
        return it == byName.end() ? 0 : it->second;
    }
    Calls per(int units) const {
        Calls c;
        for (const auto& [name, n] : byName) {
            c.byName[name] = n / units;
        }
        c.acceptFoundNothing = acceptFoundNothing / units;
        c.total = total / units;
        return c;
    }
};

// strace -ttt: "1767200000.123456 name(arguments) = result". With -ff each thread has a file of
// its own, so no call is split over two lines; "+++" and "---" lines are exits and signals.
Calls CountCalls(const fs::path& dir, Micros from, Micros to) {
    Calls calls;
    for (const auto& file : fs::directory_iterator(dir)) {
        std::ifstream in(file.path());
        std::string line;
        while (std::getline(in, line)) {
            const auto dot = line.find('.');
            const auto space = line.find(' ');
            const auto paren = line.find('(');
            if (dot == std::string::npos || space == std::string::npos || dot > space ||
                paren == std::string::npos || paren < space) {
                continue;
            }
            Micros seconds = 0;
            Micros micros = 0;
            const char* text = line.data();
            if (std::from_chars(text, text + dot, seconds).ptr != text + dot ||
                std::from_chars(text + dot + 1, text + space, micros).ptr != text + space) {
                continue;
            }
            const Micros at = seconds * 1'000'000 + micros;
            if (at < from || at >= to) {
                continue;
            }
            const std::string name = line.substr(space + 1, paren - space - 1);
            if (name.empty() || name.front() == '+' || name.front() == '-' || name.front() == '<') {
                continue;
            }
            ++calls.byName[name];
            ++calls.total;
            if (name == "accept4" && line.find(" = -1 EAGAIN") != std::string::npos) {
                ++calls.acceptFoundNothing;
            }
        }
    }
    return calls;
}

// The first two CPUs this test may run on, as taskset takes them ("8,9"), and how many that is
// (one on a machine of one).
std::pair<std::string, int> TwoCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::string list;
    int taken = 0;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        return {list, taken};
    }
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            list += (taken++ ? "," : "") + std::to_string(cpu);
        }
    }
    return {list, taken};
}

bool IsEpollWait(long call) {
#ifdef SYS_epoll_pwait2
    if (call == SYS_epoll_pwait2) {
        return true;
    }
#endif
    return call == SYS_epoll_wait || call == SYS_epoll_pwait;
}

// How many threads of `pid` sleep in epoll_wait: state S, and that call in /proc's syscall file
// (a thread stopped by strace is in state t, one between calls has "running" there).
int SleepingInPoller(pid_t pid) {
    int sleeping = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream statFile(task.path() / "stat");
        std::string stat;
        std::getline(statFile, stat);
        const auto end = stat.rfind(") ");
        std::ifstream callFile(task.path() / "syscall");
        long call = -1;
        if (end == std::string::npos || stat.compare(end + 2, 1, "S") != 0 || !(callFile >> call)) {
            continue;
        }
        if (IsEpollWait(call)) {
            ++sleeping;
        }
    }
    return sleeping;
}

std::string Table(const Calls& perConnection, const Calls& perRequest) {
    std::map<std::string, std::pair<double, double>> rows;
    for (const auto& [name, n] : perConnection.byName) {
        rows[name].first = n;
    }
    for (const auto& [name, n] : perRequest.byName) {
        rows[name].second = n;
    }
    rows["accept4 that found nothing"] = {perConnection.acceptFoundNothing,
                                          perRequest.acceptFoundNothing};
    rows["all"] = {perConnection.total, perRequest.total};
    std::ostringstream out;
    out << std::fixed << std::setprecision(3) << std::left << std::setw(28) << "system call"
        << std::right << std::setw(16) << "per connection" << std::setw(14) << "per request"
        << "\n";
    for (const auto& [name, n] : rows) {
        out << std::left << std::setw(28) << name << std::right << std::setw(16) << n.first
            << std::setw(14) << n.second << "\n";
    }
    return out.str();
}

const std::string kGet = "GET /api/v1/journal/entry/2020-02-29 HTTP/1.1\r\nHost: x\r\n";
constexpr const char* kStrace = "/usr/bin/strace";
constexpr const char* kTaskset = "/usr/bin/taskset";

class CountedBackend : public VeskBackend {
  protected:
    void SetUp() override {
        VeskBackend::SetUp();
        ASSERT_TRUE(fs::exists(kStrace)) << "strace is not installed (packaging/releases, role "
                                            "syscalls; the fixture Syscalls.ToolsInstalled)";
        // A root or container may refuse ptrace altogether; then nothing here can be counted.
        test_support::ChildProcess probe(
            std::vector<std::string>{kStrace, "-f", "-o", "/dev/null", "--", "/bin/true"},
            test_support::CurrentEnvironment());
        const auto status = probe.waitExit(20s);
        ASSERT_TRUE(status.has_value()) << "strace did not end: " << probe.err();
        if (*status != 0 && probe.err().find("ptrace") != std::string::npos &&
            probe.err().find("Operation not permitted") != std::string::npos) {
            GTEST_SKIP() << "ptrace is refused here, so no system call can be counted: "
                         << probe.err();
        }
        ASSERT_EQ(*status, 0) << "strace cannot trace /bin/true: " << probe.err();
        char dir[] = "/tmp/vesk-syscalls.XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        traces_ = dir;
    }

    void TearDown() override {
        stop();
        if (!traces_.empty()) {
            fs::remove_all(traces_);
        }
    }

    // The traced program: strace's one child.
    pid_t program() const {
        const auto pid = std::to_string(tracer_->pid());
        std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
        pid_t child = 0;
        return children >> child ? child : 0;
    }

    // Until every loop sleeps in its poller, as it does between clients on a quiet machine; a
    // client that came while a loop was still on its way there (slowed by strace, or by a busy
    // machine) would wake the others too, and they would find nothing to accept.
    void waitQuiet(int loops) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (SleepingInPoller(program_) < loops) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the loops did not go back to sleep in epoll_wait\n"
                << tracer_->err();
            std::this_thread::sleep_for(100us);
        }
    }

    // Ends the traced program with SIGTERM, and strace with it.
    void stop() {
        if (!tracer_) {
            return;
        }
        if (const pid_t child = program(); child > 0) {
            ::kill(child, SIGTERM);
        }
        EXPECT_TRUE(tracer_->waitExit(20s).has_value()) << "strace did not end with the program";
        tracer_.reset();
    }

    fs::path traces_;
    std::unique_ptr<test_support::ChildProcess> tracer_;
    pid_t program_ = 0;
};

TEST_F(CountedBackend, EntersNoMoreSystemCallsPerConnectionAndRequestThanTheReadmeSays) {
    const auto [cpus, loops] = TwoCpus();
    ASSERT_GT(loops, 0);
    ASSERT_TRUE(fs::exists(kTaskset));
    tracer_ = start(nullptr,
                    {kStrace,
                     "-f",
                     "-ff",
                     "-ttt",
                     "-qq",
                     "-e",
                     "signal=none",
                     "-o",
                     (traces_ / "trace").string(),
                     "--",
                     kTaskset,
                     "-c",
                     cpus});
    waitServing(*tracer_);
    ASSERT_TRUE(test_support::Client(kApiPort).connected()) << tracer_->err();
    program_ = program();
    ASSERT_GT(program_, 0);
    std::this_thread::sleep_for(kSettle);

    const Micros idleFrom = NowMicros();
    std::this_thread::sleep_for(kSettle);
    const Micros idleTo = NowMicros();

    const Micros newFrom = NowMicros();
    for (int i = 0; i < kNewConnections; ++i) {
        ASSERT_NO_FATAL_FAILURE(waitQuiet(loops));
        test_support::Client client(kApiPort);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(kGet + "Connection: close\r\n\r\n"));
        const auto answer = client.read();
        ASSERT_TRUE(answer.has_value()) << "connection " << i;
        ASSERT_EQ(answer->status, 501);
        ASSERT_TRUE(client.closedByServer()) << "connection " << i;
    }
    std::this_thread::sleep_for(kSettle);
    const Micros newTo = NowMicros();

    // The connection is made and answered once before the count, which holds its requests alone.
    test_support::Client kept(kApiPort);
    ASSERT_TRUE(kept.connected());
    ASSERT_TRUE(kept.send(kGet + "\r\n"));
    ASSERT_TRUE(kept.read().has_value());
    std::this_thread::sleep_for(kSettle);
    const Micros keptFrom = NowMicros();
    for (int i = 0; i < kKeepAliveRequests; ++i) {
        ASSERT_NO_FATAL_FAILURE(waitQuiet(loops));
        ASSERT_TRUE(kept.send(kGet + "\r\n"));
        const auto answer = kept.read();
        ASSERT_TRUE(answer.has_value()) << "request " << i;
        ASSERT_EQ(answer->status, 501);
    }
    std::this_thread::sleep_for(kSettle);
    const Micros keptTo = NowMicros();

    stop();
    const Calls idle = CountCalls(traces_, idleFrom, idleTo);
    const Calls perConnection = CountCalls(traces_, newFrom, newTo).per(kNewConnections);
    const Calls perRequest = CountCalls(traces_, keptFrom, keptTo).per(kKeepAliveRequests);
    const std::string table = Table(perConnection, perRequest);
    std::cout << "loops on CPUs " << cpus << "; " << kNewConnections << " new connections, "
              << kKeepAliveRequests << " keep-alive requests; " << idle.total
              << " calls in an idle " << kSettle.count() << " ms\n"
              << table;
    ASSERT_GT(perConnection.of("accept4"), 0.9) << "the trace missed the connections\n" << table;
    for (const auto& limit : kLimits) {
        EXPECT_LE(perConnection.of(limit.calls), limit.perNewConnection)
            << limit.calls << " per new connection\n"
            << table;
        EXPECT_LE(perRequest.of(limit.calls), limit.perKeepAliveRequest)
            << limit.calls << " per keep-alive request\n"
            << table;
    }
}

}  // namespace
}  // namespace e2e
