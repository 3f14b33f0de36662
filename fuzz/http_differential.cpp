// The same bytes to our request reader and to the http_parser C library, each reading
// pipelined requests as a connection would. Where both accept a request they must agree on
// all of it and on where it ends; a difference there means a proxy in front could see other
// requests than the server behind it. Where only one accepts, the two differ in leniency or
// in the methods and versions they know: counted, sampled on stderr, never a failure.
//
// Input: the raw bytes a client sends on one connection.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/http_compare.hpp"
#include "fuzz/http_frames.hpp"
#include "fuzz/support.hpp"
#include "tests/support/printable.hpp"

namespace {

using fuzz::http::Finding;

// A few samples of each class, and not many overall, keep the log readable.
constexpr unsigned kSamplesPerClass = 2;
constexpr unsigned kMaxSamples = 60;
constexpr unsigned long kReportEveryRuns = 1'000'000;

struct Class {
    unsigned long inputs = 0;
    unsigned samples = 0;
    std::string lastSample;  // libFuzzer often runs the same input twice in a row
};

struct Tally {
    std::map<std::string, Class> classes;
    unsigned long runs = 0;
    unsigned samples = 0;
};

Tally& tally() {
    static Tally t;
    return t;
}

void printCounts() {
    const Tally& t = tally();
    std::fprintf(stderr, "http_differential: %lu inputs\n", t.runs);
    for (const auto& [what, c] : t.classes) {
        std::fprintf(stderr, "http_differential:   %8lu  %s\n", c.inputs, what.c_str());
    }
}

void count(const std::string& what, std::string_view bytes, const Finding* f) {
    Tally& t = tally();
    Class& c = t.classes[what];
    ++c.inputs;
    if (f == nullptr || c.samples >= kSamplesPerClass || t.samples >= kMaxSamples ||
        c.lastSample == bytes) {
        return;
    }
    ++c.samples;
    ++t.samples;
    c.lastSample = bytes;
    std::fprintf(stderr,
                 "http_differential: sample %s (message %zu): %s; input \"%s\"\n",
                 what.c_str(),
                 f->message,
                 f->detail.c_str(),
                 test_support::Printable(bytes).c_str());
}

}  // namespace

// The tally is built before the handler is registered, so that it is destroyed after the
// handler has run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tally();
    std::atexit(printCounts);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto ours = fuzz::http::ReadWithOurs(bytes);
    const auto theirs = fuzz::http::ReadWithHttpParser(bytes);
    const auto findings = fuzz::http::Compare(ours, theirs);
    for (const Finding& f : findings) {
        if (f.severity == Finding::Severity::Defect) {
            fuzz::Check(false,
                        "our reader and http_parser frame a request differently",
                        f.kind + " of message " + std::to_string(f.message) + ": " + f.detail +
                            "; input \"" + test_support::Printable(bytes) + "\"");
        }
    }
    if (findings.empty()) {
        count(ours.messages.empty()
                  ? "agree: neither accepts a request"
                  : "agree: " + std::to_string(ours.messages.size()) + " request(s) alike",
              bytes,
              nullptr);
    } else {
        count("review: " + findings.front().kind, bytes, &findings.front());
    }
    if (++tally().runs % kReportEveryRuns == 0) {
        printCounts();
    }
    return 0;
}
