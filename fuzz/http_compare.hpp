#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The differential check of request framing: what two parsers made of the same bytes, and
// where they disagree. Plain data, so that the fuzz target and a unit test share it.
namespace fuzz::http {

// One request as a parser framed it.
struct Message {
    std::string method, target;
    unsigned versionMajor = 0, versionMinor = 0;
    std::vector<std::pair<std::string, std::string>> fields;  // the head's, as received
    std::string body;                                         // decoded, without trailers
    std::size_t end = 0;     // offset in the input where the next request starts
    bool keepAlive = false;  // the parser would read another request after this one
    bool folded = false;     // the head has obs-fold continuation lines
    bool upgrade = false;    // the parser stops reading HTTP after this message
};

// All a parser made of one input: the requests it accepted in turn, then why it stopped.
struct Framing {
    enum class Stop {
        Incomplete,  // every byte taken, no further request complete (or none left)
        Refused,     // the next request (its head or its body) was refused
        Closed,      // the last request ends the connection; the rest is not read
        Upgrade,     // the last request leaves HTTP; the rest is not read
        Limit,       // enough requests compared
    };
    std::vector<Message> messages;
    Stop stop = Stop::Incomplete;
    std::string refusal;  // why, when refused
};

struct Finding {
    enum class Severity {
        Defect,  // the two must agree here: a request could be smuggled or changed
        Review,  // a known difference of leniency or scope; counted and sampled
    };
    Severity severity = Severity::Review;
    std::string kind;    // the class, short and stable, for counting
    std::string detail;  // the values that differ
    std::size_t message = 0;
};

// Compares what our reader (`ours`) and the reference parser (`theirs`) made of the same
// input, message by message, up to the first message on which they part: every field of the
// requests both accepted, then, where one side accepted a request the other did not, whether
// the other refused it (a review) or read on past its end (a defect). Empty when they agree.
std::vector<Finding> Compare(const Framing& ours, const Framing& theirs);

bool HasDefect(const std::vector<Finding>& findings);

}  // namespace fuzz::http
