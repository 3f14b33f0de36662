#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.hpp"
#include "tests/support/http_client.hpp"

// The program under test and the PostgreSQL sandbox it uses, as scripts/test sets them up.
namespace e2e {

inline constexpr unsigned short kApiPort = 8080;
inline constexpr std::chrono::seconds kStartTimeout{20};

// Runs `statement` as the role vesk on the sandbox; returns the first value of the result.
std::string Query(const std::string& statement);

// Gives the role vesk `password` for the life of the object, then the sandbox's own again.
class ScopedVeskPassword {
  public:
    explicit ScopedVeskPassword(const std::string& password);
    ~ScopedVeskPassword();
    ScopedVeskPassword(const ScopedVeskPassword&) = delete;
    ScopedVeskPassword& operator=(const ScopedVeskPassword&) = delete;
};

class VeskBackend : public ::testing::Test {
  protected:
    void SetUp() override;

    // The program with the sandbox's password, or `password` when given; run by `wrapper` (a
    // program and its arguments, the program under test's path appended) when one is given.
    static std::unique_ptr<test_support::ChildProcess> start(
        const std::string* password = nullptr, const std::vector<std::string>& wrapper = {});
    // The program, once it has logged "Starting server." and its port accepts connections:
    // the line comes just before the port is opened.
    static std::unique_ptr<test_support::ChildProcess> startServing();
    static std::unique_ptr<test_support::ChildProcess> startServing(const std::string& password);
    static void waitServing(test_support::ChildProcess& program);
    // Runs scripts/pg-sandbox `command` ("stop", "start") on the sandbox.
    static void sandbox(const char* command);
};

// Sends `request` on a new connection to the program and reads one answer.
test_support::Answer RoundTrip(const std::string& request);

// A POST of `body` to `path` with an Origin field.
std::string Post(const std::string& path, const std::string& body);

// A read, a write and a refused write, each checked; returns every answer's head and body.
std::string ExpectServes();

}  // namespace e2e
