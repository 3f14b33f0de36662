// A real browser as the client of another origin: headless Chromium loads a page from a server
// of its own (another port, so another origin) whose script calls the API on port 8080 with
// fetch and writes down what it could read.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/browser/static_page.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/env.hpp"
#include "tests/support/http_client.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::Env;

constexpr unsigned short kApiPort = 8080;
constexpr auto kStartTimeout = 20s;
// Only a guard against a browser that hangs: the run normally takes a few seconds.
constexpr auto kBrowserTimeout = 120s;

// Each case calls the API once, on a date of its own, so that the server's access lines tell
// which requests reached it. "blocked" means fetch rejected: the browser sent no request.
// The text/plain POSTs are "simple" requests, sent without a preflight; the JSON POST and the
// DELETE need a preflight OPTIONS, which the router answers 405, so the browser stops there.
constexpr const char* kPage = R"html(<!doctype html>
<html><head><title>cross-origin client</title></head><body><pre id="result">pending</pre>
<script>
const api = "http://127.0.0.1:8080/api/v1/journal/entry/";
const cases = [
  ["get", "2024-01-01", {method: "GET"}],
  ["post-text", "2024-01-02",
   {method: "POST", headers: {"Content-Type": "text/plain"},
    body: '{"date":"2024-01-02","journal":"from a page"}'}],
  ["post-text-malformed", "2024-01-03",
   {method: "POST", headers: {"Content-Type": "text/plain"}, body: "<x>"}],
  ["post-json", "2024-01-04",
   {method: "POST", headers: {"Content-Type": "application/json"},
    body: '{"date":"2024-01-04","journal":"from a page"}'}],
  ["delete", "2024-01-05", {method: "DELETE"}],
];
const hex = (text) => Array.from(new TextEncoder().encode(text),
                                 (b) => b.toString(16).padStart(2, "0")).join("");
(async () => {
  const lines = [];
  for (const [name, date, init] of cases) {
    try {
      const answer = await fetch(api + date, init);
      lines.push(name + " " + answer.status + " " + hex(await answer.text()));
    } catch (e) {
      lines.push(name + " blocked " + e.name);
    }
  }
  document.getElementById("result").textContent = "results\n" + lines.join("\n") + "\nend";
})();
</script></body></html>
)html";

std::string unhex(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// Runs headless Chromium on `url` and returns the page's DOM as it prints it. The virtual time
// budget makes it wait for the page's fetches before it prints (without it, --dump-dom prints
// the page as soon as it has loaded). --no-sandbox: Chromium refuses to run as root without it.
std::string dumpDom(const std::string& url, const std::filesystem::path& dir) {
    const std::string profile = "--user-data-dir=" + (dir / "profile").string();
    std::vector<std::string> args = {"chromium",
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-extensions",
                                     "--disable-background-networking",
                                     "--disable-dev-shm-usage",
                                     profile,
                                     "--virtual-time-budget=30000",
                                     "--dump-dom",
                                     url};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const std::string out = (dir / "dom.html").string();
    const std::string err = (dir / "chromium.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "chromium", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start chromium (apt-get install chromium)";
        return {};
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kBrowserTimeout;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "chromium did not finish";
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    std::ifstream dom(out), log(err);
    std::stringstream text, logText;
    text << dom.rdbuf();
    logText << log.rdbuf();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << logText.str();
    return text.str();
}

// The lines between "results" and "end" in the result element: name -> "status body".
std::map<std::string, std::pair<std::string, std::string>> results(const std::string& dom) {
    std::map<std::string, std::pair<std::string, std::string>> found;
    const auto begin = dom.find("results\n");
    const auto end = dom.find("\nend", begin);
    if (begin == std::string::npos || end == std::string::npos) {
        return found;
    }
    std::istringstream lines(dom.substr(begin + 8, end - begin - 8));
    std::string name, status, rest;
    while (lines >> name >> status >> rest) {
        found[name] = {status, status == "blocked" ? rest : unhex(rest)};
    }
    return found;
}

TEST(CrossOriginBrowser, ReadsGetAndTextPostsAndIsBlockedFromJsonPostAndDelete) {
    ASSERT_EQ(Env("VESK_TEST_PG_PORT"), "15432") << "the program's database port is fixed";
    ASSERT_FALSE(test_support::Client(kApiPort).connected())
        << "port 8080 is taken by another program";
    const auto dir =
        std::filesystem::temp_directory_path() / ("vesk-browser-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);

    auto environment = test_support::CurrentEnvironment();
    environment.erase("PGPASSWORD");
    environment["VESK_DB_PASSWORD"] = Env("VESK_TEST_PG_PASSWORD");
    test_support::ChildProcess server(Env("VESK_TEST_BINARY"), environment);
    ASSERT_TRUE(server.waitForStderr("Starting server.\n", kStartTimeout)) << server.err();
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!test_support::Client(kApiPort).connected() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }

    browser::StaticPage page(kPage);
    const std::string dom = dumpDom("http://127.0.0.1:" + std::to_string(page.port()) + "/", dir);
    const auto seen = results(dom);

    const struct {
        std::string name;
        std::string status;  // "blocked" when the browser let the script read nothing
        std::string body;    // for "blocked": the error fetch rejected with
        std::string accessLine;
    } cases[] = {
        {"get",
         "501",
         "\"GetJournalEntryForDate method not implemented\"\n",
         " GET /api/v1/journal/entry/2024-01-01 GetJournalEntryForDate "},
        {"post-text",
         "501",
         "\"WriteJournalEntryForDate method not implemented\"\n",
         " POST /api/v1/journal/entry/2024-01-02 WriteJournalEntryForDate "},
        {"post-text-malformed",
         "400",
         "\"invalid character '\\u003c' looking for beginning of value\"\n",
         " POST /api/v1/journal/entry/2024-01-03 WriteJournalEntryForDate "},
        {"post-json", "blocked", "TypeError", ""},
        {"delete", "blocked", "TypeError", ""},
    };
    ASSERT_EQ(seen.size(), std::size(cases)) << "the page did not finish:\n" << dom;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(seen.contains(c.name));
        EXPECT_EQ(seen.at(c.name).first, c.status);
        EXPECT_EQ(seen.at(c.name).second, c.body);
        if (!c.accessLine.empty()) {
            EXPECT_TRUE(server.waitForStderr(c.accessLine, 10s)) << server.err();
        }
    }
    // The real requests of the blocked cases never reached the server.
    EXPECT_EQ(server.err().find("/api/v1/journal/entry/2024-01-04 "), std::string::npos)
        << server.err();
    EXPECT_EQ(server.err().find(" DELETE "), std::string::npos) << server.err();
    server.kill();
    std::filesystem::remove_all(dir);
}

}  // namespace
