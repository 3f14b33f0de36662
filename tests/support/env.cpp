/*
 * Reads an environment variable for a test, treating an empty value like a missing one; the
 * failure is non-fatal, so the caller continues with an empty text.
 */
#include "tests/support/env.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace test_support {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') {
        ADD_FAILURE() << name << " is not set: run the tests through scripts/test";
        return {};
    }
    return v;
}

}  // namespace test_support
