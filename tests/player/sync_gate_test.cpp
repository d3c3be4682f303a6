#include "player/sync_gate.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace std::chrono_literals;
using player::GateWait;
using player::SyncGate;

namespace {
// Short limits keep the timing cases quick; the rules are the same as with 10 s and 2 s.
SyncGate short_gate(bool enabled) { return SyncGate(enabled, 300ms, 200ms); }

// A wait with no pass pending marks the gate fired as it starts to sleep: that tells the test
// the waiter is inside wait() before it acts, however loaded the machine is.
void until_waiting(SyncGate& gate) {
    while (!gate.take_fired()) std::this_thread::sleep_for(1ms);
}
} // namespace

TEST(SyncGate, DisabledNeverHolds) {
    auto gate = short_gate(false);
    EXPECT_FALSE(gate.is_holding());
    gate.arm(true, false);
    EXPECT_EQ(gate.wait(), GateWait::Open);
}

TEST(SyncGate, EnabledHoldsAndFiresWhenNoPassIsPending) {
    auto gate = short_gate(false);
    gate.set_enabled(true);
    EXPECT_TRUE(gate.is_holding());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(gate.wait(), GateWait::Unsynced);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
    EXPECT_TRUE(gate.take_fired());
    EXPECT_FALSE(gate.take_fired());

    gate.mark_pending();
    EXPECT_EQ(gate.wait(), GateWait::Unsynced);
    EXPECT_FALSE(gate.take_fired()); // a pass was pending: nothing to start
}

TEST(SyncGate, ImmediateArmingWakesWaiterAsSynced) {
    SyncGate gate(true, 300ms, 5s);
    auto waiter = std::async(std::launch::async, [&] { return gate.wait(); });
    until_waiting(gate);
    auto start = std::chrono::steady_clock::now();
    gate.arm(true, false);
    EXPECT_EQ(waiter.get(), GateWait::Synced);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // Open for the hold limit, then holding again.
    EXPECT_FALSE(gate.is_holding());
    EXPECT_EQ(gate.wait(), GateWait::Open);
    std::this_thread::sleep_for(350ms);
    EXPECT_TRUE(gate.is_holding());
}

TEST(SyncGate, TimedArmingAndRelease) {
    SyncGate gate(true, 300ms, 5s);
    auto waiter = std::async(std::launch::async, [&] { return gate.wait(); });
    until_waiting(gate);
    gate.arm(false, false, 200ms);
    EXPECT_EQ(waiter.get(), GateWait::Unsynced);
    EXPECT_FALSE(gate.is_holding());
    EXPECT_EQ(gate.wait(), GateWait::Unsynced); // within the deadline: at once
    std::this_thread::sleep_for(250ms);
    EXPECT_TRUE(gate.is_holding());

    gate.arm(true, true);
    std::this_thread::sleep_for(350ms);
    EXPECT_FALSE(gate.is_holding()); // released until re-enabled
    gate.set_enabled(true);
    EXPECT_TRUE(gate.is_holding());

    // A timeout too large to add does not overflow.
    gate.arm(false, false, std::chrono::steady_clock::duration::max());
    EXPECT_FALSE(gate.is_holding());
}

TEST(SyncGate, TurningOffWakesWaiter) {
    SyncGate gate(true, 300ms, 5s);
    auto waiter = std::async(std::launch::async, [&] { return gate.wait(); });
    until_waiting(gate);
    gate.set_enabled(false);
    EXPECT_EQ(waiter.get(), GateWait::Unsynced);
}
