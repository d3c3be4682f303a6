/*
 * Checks how an error travels up a chain of calls: TRY returns a failed Result's error to the
 * caller or unwraps the value, context() puts an outer message in front, and find() reaches the
 * typed cause given at the bottom.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace {

struct LockHeld {
    std::string owner;
};

Result<int> inner(bool ok) {
    if (!ok) return base::fail_with(LockHeld{"orbelwick-desktop"}, "library is locked");
    return 7;
}

Result<int> outer(bool ok) {
    int v = TRY(inner(ok).context("open podcast database"));
    return v + 1;
}

Result<void> void_step(bool ok) {
    if (!ok) return base::fail("step failed");
    return {};
}

Result<int> uses_void(bool ok) {
    TRY(void_step(ok));
    return 1;
}

TEST(Error, ChainReadsOutsideIn) {
    auto r = outer(false).context("start the program");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "start the program");
    EXPECT_EQ(r.error().full(), "start the program: open podcast database: library is locked");
    const LockHeld* cause = r.error().find<LockHeld>();
    // Two context() layers lie above the cause, yet it is still found by type.
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->owner, "orbelwick-desktop");
    EXPECT_EQ(r.error().find<int>(), nullptr);
}

TEST(Error, TryPassesValuesAndVoid) {
    // inner gives 7 and outer adds 1.
    EXPECT_EQ(*outer(true), 8);
    EXPECT_EQ(*uses_void(true), 1);
    auto r = uses_void(false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "step failed");
}

} // namespace
