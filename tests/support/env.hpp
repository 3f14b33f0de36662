#pragma once

#include <string>

namespace test_support {

// The value of the environment variable `name`, one of those scripts/test sets for the tests
// (VESK_TEST_BINARY, VESK_TEST_PG_PORT, ...); a test failure and an empty text when it is not
// set.
std::string Env(const char* name);

}  // namespace test_support
