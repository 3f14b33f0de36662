#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Many keep-alive connections driven from a few threads, each answer checked as it arrives.
namespace reliability {

// One request and the answer it must get.
struct Exchange {
    std::string request;  // the raw bytes sent
    int status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // each must be present
    bool closes = false;     // the server answers "Connection: close" and ends the connection
    std::string accessLine;  // "<method> <URI> <route>" of its access line; empty: none
};

struct LoadPlan {
    std::uint16_t port = 0;
    std::size_t connections = 0;
    std::size_t threads = 0;
    std::size_t requests = 0;  // answers to get in all
    // Each connection walks this list from its own starting point, round and round.
    std::vector<Exchange> schedule;
    // Called once, from a client thread, when this many answers have been checked.
    std::size_t checkpointAt = 0;
    std::function<void()> checkpoint;
    // A connection that gets no byte for this long counts as failed and the run gives up.
    std::chrono::seconds stallLimit{30};
};

struct LoadReport {
    std::size_t answered = 0;                // answers received and checked
    std::size_t wrong = 0;                   // answers that differed from the expected one
    std::size_t reconnects = 0;              // connections opened after the first ones
    std::vector<std::size_t> perExchange;    // answers by schedule index
    std::vector<std::string> firstFailures;  // the first few differences, described
    std::chrono::steady_clock::duration elapsed{};
};

// Runs the plan to its end (or to a stall) and reports what the clients saw.
LoadReport RunLoad(const LoadPlan& plan);

}  // namespace reliability
