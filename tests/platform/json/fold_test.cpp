#include "platform/json/fold.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform::json {
namespace {

TEST(JsonFold, SimpleCaseFolding) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"date", "date", true},
        {"DATE", "date", true},
        {"Looking_Forward", "looking_forward", true},
        {"\xe2\x84\xaa", "k", true},  // Kelvin sign
        {"\xc5\xbf", "s", true},      // long s
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89", true},
        {"lookingforward", "looking_forward", false},
        {"looking-forward", "looking_forward", false},
        {"date ", "date", false},
        {"\xc3\x9f", "ss", false},  // sharp s folds to ss only in full folding
        {"\xc4\xb1", "i", false},   // dotless i has no simple folding
        {"\xff", "\xff", true},
        {"\xff", "\xfe", false},
        {"", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(EqualSimpleFold(c.a, c.b), c.equal);
        EXPECT_EQ(EqualSimpleFold(c.b, c.a), c.equal);
    }
}

}  // namespace
}  // namespace platform::json
