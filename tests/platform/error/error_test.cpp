/*
 * Fixes the contract of Error and Result: an Error converts to true when there is a failure, may
 * carry a kind and may wrap a cause, and a Result holds either a value or such an Error.
 */
#include "platform/error/error.hpp"

#include <gtest/gtest.h>

namespace {

using platform::error::Error;
using platform::error::Kind;

const Kind kOuter{"outer"};
const Kind kInner{"inner"};

TEST(Error, EmptyIsSuccess) {
    Error ok;
    EXPECT_FALSE(ok);
    EXPECT_EQ(ok.message(), "");
    // An empty error can still be asked for its cause and its kind; it answers with another empty
    // error and with false.
    EXPECT_FALSE(ok.cause());
    EXPECT_FALSE(ok.is(kOuter));
}

TEST(Error, KindIsTestedOnTheErrorItselfNotItsCauses) {
    Error inner(kInner, "bad input");
    Error outer(kOuter, "while reading", inner);
    // is() looks at the outermost error only, while wraps() finds kInner in the cause. Code that
    // tests a kind with is() therefore stops matching once the error is wrapped in another.
    EXPECT_TRUE(outer.is(kOuter));
    EXPECT_FALSE(outer.is(kInner));
    EXPECT_TRUE(outer.wraps(kInner));
    EXPECT_EQ(outer.cause().message(), "bad input");
    EXPECT_TRUE(outer.cause().is(kInner));

    Error plain("no kind");
    // A message without a kind is still a failure; it just matches no kind.
    EXPECT_TRUE(plain);
    EXPECT_FALSE(plain.is(kOuter));
    EXPECT_FALSE(plain.wraps(kOuter));
}

TEST(Result, HoldsAValueOrTheErrorThatStoppedIt) {
    using platform::error::Fail;
    using platform::error::Result;
    auto half = [](int n) -> Result<int> {
        if (n % 2 != 0) {
            return Fail(Error(kInner, "odd"));
        }
        return n / 2;
    };
    const auto ok = half(4);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 2);
    // error() may be asked on a success too and then gives the empty, false Error.
    EXPECT_FALSE(ok.error());
    const auto bad = half(3);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is(kInner));
    EXPECT_EQ(bad.value_or(-1), -1);
}

}  // namespace
