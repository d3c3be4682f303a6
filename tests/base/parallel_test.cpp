/*
 * Checks that a parallel loop covers its indices, stays on the caller when given one thread, and
 * copes with exceptions. The outcome of a throw depends on where it happens: a failure on another
 * thread is made good by the caller, while one on the caller reaches the code that started the
 * loop.
 */
#include "base/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(ParallelFor, EveryIndexOnce) {
    struct Case {
        std::size_t count;
        // The rows include no work at all, fewer items than threads (3 on 64) and an uneven split
        // (7 on 3).
        std::size_t threads;
    } cases[] = {{0, 8}, {1, 8}, {7, 1}, {7, 3}, {1000, 8}, {3, 64}};
    for (const auto& c : cases) {
        std::vector<std::atomic<int>> visits(c.count);
        base::parallel_for(c.count, c.threads, [&](std::size_t i) { ++visits[i]; });
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(visits[i].load(), 1) << "index " << i << " of " << c.count << " on " << c.threads << " threads";
        }
    }
}

TEST(ParallelFor, OneThreadRunsOnTheCaller) {
    const auto caller = std::this_thread::get_id();
    // A plain bool is enough here, as a single thread must not run the body anywhere else.
    bool elsewhere = false;
    base::parallel_for(50, 1, [&](std::size_t) { elsewhere = elsewhere || std::this_thread::get_id() != caller; });
    EXPECT_FALSE(elsewhere);
}

TEST(ParallelFor, ShareOfAFailedThreadIsDoneByTheCaller) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one hardware thread: nothing runs elsewhere";
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> thrown = false;
    std::vector<std::atomic<int>> completed(400);
    base::parallel_for(completed.size(), 4, [&](std::size_t i) {
        // The first index any other thread takes fails, and with it the rest of that thread's share.
        if (std::this_thread::get_id() != caller && !thrown.exchange(true)) throw std::runtime_error("worker failed");
        ++completed[i];
    });
    EXPECT_TRUE(thrown.load());
    // At least once, not exactly once: the check leaves room for an index to run again when a
    // failed share is redone.
    for (std::size_t i = 0; i < completed.size(); ++i) EXPECT_GE(completed[i].load(), 1) << "index " << i;
}

TEST(ParallelFor, ExceptionOnTheCallerPropagatesAfterTheJoin) {
    const auto caller = std::this_thread::get_id();
    // Other threads do nothing here, so the throw proves that the caller takes a share itself.
    auto fail_on_caller = [&](std::size_t) {
        if (std::this_thread::get_id() == caller) throw std::runtime_error("caller failed");
    };
    EXPECT_THROW(base::parallel_for(100, 4, fail_on_caller), std::runtime_error);
}
