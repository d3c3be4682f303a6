/*
 * Exercises small independent helpers: UUIDs, digests, numeric conversion and formatting, and a
 * channel between threads. The pure functions are compared with fixed answers. The channel tests
 * depend on order instead, because what a receive reports follows from which senders are still
 * alive and what is queued.
 */
#include "base/channel.hpp"
#include "base/hash.hpp"
#include "base/numeric.hpp"
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

TEST(Uuid, VersionsAndShape) {
    auto a = base::uuid::v4();
    EXPECT_TRUE(base::uuid::is_uuid_shaped(a));
    // Two groups of 8 and 4 digits and their two hyphens come first, so index 14 is the version
    // digit.
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(a, base::uuid::v4());
    // Known answer: v5 of "python.org" in the DNS namespace.
    EXPECT_EQ(base::uuid::v5("6ba7b810-9dad-11d1-80b4-00c04fd430c8", "python.org"), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
    // This string has the full 36 characters, so only a check of the characters themselves refuses
    // it. The next one is a character short.
    EXPECT_FALSE(base::uuid::is_uuid_shaped("../../etc/passwd-0000-0000-000000000"));
    EXPECT_FALSE(base::uuid::is_uuid_shaped("886313e1-3b8a-5372-9b90-0c9aee199e5"));
}

TEST(Hash, KnownDigests) {
    EXPECT_EQ(base::hash::sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(base::hash::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Numeric, SaturatingCasts) {
    struct Case {
        double in;
        // Fractions are cut toward zero and NaN becomes 0. The double written
        // 9223372036854775807.0 is really 2^63, one above INT64_MAX, so it has to be clamped
        // before any plain cast.
        std::int64_t out;
    } cases[] = {
        {1.9, 1}, {-1.9, -1}, {NAN, 0}, {1e300, INT64_MAX}, {-1e300, INT64_MIN},
        {9223372036854775807.0, INT64_MAX}, {INFINITY, INT64_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(base::saturating_cast<std::int64_t>(c.in), c.out) << c.in;
    EXPECT_EQ(base::saturating_cast<std::uint32_t>(-5.0), 0u);
    EXPECT_EQ(base::saturating_round<int>(2.5), 3);
    EXPECT_EQ(base::format_double(0.1), "0.1");
    EXPECT_EQ(base::format_double(-0.0), "-0");
    EXPECT_EQ(base::format_double(1e21), "1e+21");
    EXPECT_EQ(base::parse_int64("-42"), -42);
    // Parsing does not saturate: a number too large for 64 bits gives no value.
    EXPECT_EQ(base::parse_int64("99999999999999999999"), std::nullopt);
}

TEST(Numeric, CountedTakesTheSingularForOne) {
    struct Case {
        std::uint64_t count;
        const char* text;
    } cases[] = {{0, "0 outlines"}, {1, "1 outline"}, {2, "2 outlines"}, {21, "21 outlines"}};
    for (const auto& c : cases) EXPECT_EQ(base::counted(c.count, "outline", "outlines"), c.text) << c.count;
}

TEST(WorkerChannel, DisconnectsBothWays) {
    auto [tx, rx] = base::make_channel<int>();
    {
        auto tx2 = tx;
        // The thread owns the copied sender, which is gone after the join. `tx` is still alive, so
        // the drained channel below reports Empty and not Disconnected.
        std::thread t([s = std::move(tx2)] { s.send(5); });
        t.join();
    }
    int v = 0;
    EXPECT_EQ(rx.try_recv(v), base::RecvStatus::Value);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(rx.try_recv(v), base::RecvStatus::Empty);
    EXPECT_EQ(rx.recv_timeout(v, std::chrono::milliseconds(10)), base::RecvStatus::TimedOut);
    tx.send(6);
    // Assigning an empty sender releases the last one while 6 is still queued.
    tx = base::Sender<int>();
    // Queued values are still delivered after the last sender is gone.
    EXPECT_EQ(rx.try_recv(v), base::RecvStatus::Value);
    EXPECT_EQ(rx.try_recv(v), base::RecvStatus::Disconnected);
    EXPECT_EQ(rx.recv_timeout(v, std::chrono::seconds(5)), base::RecvStatus::Disconnected);

    auto [tx3, rx3] = base::make_channel<int>();
    EXPECT_TRUE(tx3.send(1));
    { auto dropped = std::move(rx3); }
    // The receiver was moved into a local that ended at once, so sending now reports failure.
    EXPECT_FALSE(tx3.send(2));
    EXPECT_FALSE(tx3.receiver_alive());
}

TEST(WorkerChannel, WakesBlockedReceiverOnLastSenderGone) {
    auto [tx, rx] = base::make_channel<int>();
    // Moving `tx` makes the thread's sender the only one, and the lambda is mutable so that it can
    // release it. The sleep gives the receiver time to block first; the expected status is the
    // same if it does not.
    std::thread t([s = std::move(tx)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        s = base::Sender<int>();
    });
    int v;
    EXPECT_EQ(rx.recv(v), base::RecvStatus::Disconnected);
    t.join();
}
