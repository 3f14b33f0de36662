#include "fuzz/http_compare.hpp"

#include <algorithm>

#include "tests/support/printable.hpp"

namespace fuzz::http {
namespace {

using Severity = Finding::Severity;
using Stop = Framing::Stop;

// Leading and trailing white space of a field value is not part of it (RFC 9110 5.5); one
// parser may hand it over where the other strips it.
std::string_view trimmed(std::string_view v) {
    const auto ows = [](char c) { return c == ' ' || c == '\t'; };
    while (!v.empty() && ows(v.front())) {
        v.remove_prefix(1);
    }
    while (!v.empty() && ows(v.back())) {
        v.remove_suffix(1);
    }
    return v;
}

std::string quoted(std::string_view text) {
    return "\"" + test_support::Printable(text, 80) + "\"";
}

std::string version(const Message& m) {
    return std::to_string(m.versionMajor) + "." + std::to_string(m.versionMinor);
}

class Findings {
  public:
    Findings(std::vector<Finding>& out, std::size_t index) : out_(out), index_(index) {}

    void add(Severity s, std::string kind, std::string ours, std::string theirs) {
        out_.push_back(
            Finding{s, std::move(kind), "ours " + ours + ", http_parser " + theirs, index_});
    }

  private:
    std::vector<Finding>& out_;
    std::size_t index_;
};

void compareFields(const Message& a, const Message& b, Findings& f) {
    // The two join continuation lines differently (one space here, nothing there), and
    // obs-fold is deprecated anyway: a folded head is for review, not a defect.
    const Severity s = a.folded || b.folded ? Severity::Review : Severity::Defect;
    const std::string prefix = a.folded || b.folded ? "obs-fold " : "";
    if (a.fields.size() != b.fields.size()) {
        f.add(s,
              prefix + "field count",
              std::to_string(a.fields.size()),
              std::to_string(b.fields.size()));
        return;
    }
    for (std::size_t i = 0; i < a.fields.size(); ++i) {
        const auto& [an, av] = a.fields[i];
        const auto& [bn, bv] = b.fields[i];
        if (an != bn) {
            f.add(s, prefix + "field name", quoted(an), quoted(bn));
        } else if (trimmed(av) != trimmed(bv)) {
            f.add(s, prefix + "field value", quoted(an) + ": " + quoted(av), quoted(bv));
        }
    }
}

void compareMessage(const Message& a, const Message& b, Findings& f) {
    if (a.method != b.method) {
        f.add(Severity::Defect, "method", quoted(a.method), quoted(b.method));
    }
    if (a.target != b.target) {
        f.add(Severity::Defect, "target", quoted(a.target), quoted(b.target));
    }
    if (a.versionMajor != b.versionMajor || a.versionMinor != b.versionMinor) {
        // Our reader takes a later HTTP/1 minor version as 1.1, as it must be understood.
        const bool laterMinor =
            a.versionMajor == 1 && a.versionMinor == 1 && b.versionMajor == 1 && b.versionMinor > 1;
        f.add(laterMinor ? Severity::Review : Severity::Defect,
              laterMinor ? "later minor version" : "version",
              version(a),
              version(b));
    }
    compareFields(a, b, f);
    // After a CONNECT, http_parser takes what follows the head for the tunnel, whatever the
    // Content-Length says; we have no tunnel and read the body. Nothing after it is a request
    // to http_parser, so there is no second request one side could hide from the other.
    const bool leftHttp = a.upgrade || b.upgrade;
    const Severity framing = leftHttp ? Severity::Review : Severity::Defect;
    const std::string prefix = leftHttp ? "upgrade " : "";
    if (a.body != b.body) {
        f.add(framing, prefix + "body", quoted(a.body), quoted(b.body));
    }
    if (a.end != b.end) {
        f.add(framing, prefix + "end", std::to_string(a.end), std::to_string(b.end));
    }
    if (a.keepAlive != b.keepAlive) {
        // The side that closes reads no further, so no request can be smuggled past it.
        f.add(Severity::Review,
              "keep-alive",
              a.keepAlive ? "keeps" : "closes",
              b.keepAlive ? "keeps" : "closes");
    }
}

const char* stopName(Stop s) {
    switch (s) {
        case Stop::Incomplete:
            return "incomplete";
        case Stop::Refused:
            return "refused";
        case Stop::Closed:
            return "closed";
        case Stop::Upgrade:
            return "upgrade";
        case Stop::Limit:
            return "limit";
    }
    return "?";
}

// One side accepted request `i` and the other did not. A refusal is the lenient or the
// strict side having its way, for review. A side that took every byte and still waits reads
// the request as longer than the other: the bytes after its end would be the next request
// for one and part of this one for the other.
void compareTail(const Framing& ours, const Framing& theirs, std::size_t i, Findings& f) {
    const bool oursLonger = ours.messages.size() > i;
    const Framing& shorter = oursLonger ? theirs : ours;
    const Message& accepted = (oursLonger ? ours : theirs).messages[i];
    const std::string side = oursLonger ? "ours" : "http_parser";
    const std::string end = "ends at " + std::to_string(accepted.end);
    switch (shorter.stop) {
        case Stop::Refused:
            f.add(Severity::Review,
                  "only " + side + " accepts (" + shorter.refusal + ")",
                  oursLonger ? end : "refused",
                  oursLonger ? "refused" : end);
            return;
        case Stop::Incomplete:
            // As in compareMessage: a CONNECT ends at its head for http_parser alone.
            f.add(accepted.upgrade ? Severity::Review : Severity::Defect,
                  accepted.upgrade ? "upgrade end" : "end",
                  oursLonger ? end : "not ended by the input",
                  oursLonger ? "not ended by the input" : end);
            return;
        case Stop::Closed:
        case Stop::Upgrade:
        case Stop::Limit:
            // The message before said so, and the comparison of it counted that.
            f.add(Severity::Review,
                  std::string("only ") + side + " reads on (" + stopName(shorter.stop) + ")",
                  oursLonger ? end : stopName(shorter.stop),
                  oursLonger ? stopName(shorter.stop) : end);
            return;
    }
}

}  // namespace

std::vector<Finding> Compare(const Framing& ours, const Framing& theirs) {
    std::vector<Finding> out;
    const std::size_t both = std::min(ours.messages.size(), theirs.messages.size());
    for (std::size_t i = 0; i < both; ++i) {
        Findings f(out, i);
        const std::size_t before = out.size();
        compareMessage(ours.messages[i], theirs.messages[i], f);
        // After a message on which they part, the next request starts in a different place
        // or is read by one side only: comparing on would only repeat the first difference.
        if (out.size() != before) {
            return out;
        }
    }
    if (ours.messages.size() != theirs.messages.size()) {
        Findings f(out, both);
        compareTail(ours, theirs, both, f);
    }
    return out;
}

bool HasDefect(const std::vector<Finding>& findings) {
    return std::any_of(findings.begin(), findings.end(), [](const Finding& f) {
        return f.severity == Severity::Defect;
    });
}

}  // namespace fuzz::http
