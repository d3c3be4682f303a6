// Three devices of one account, two shows of three episodes: after quiet passes every device's
// library tables hold what its merged state implies, and all devices agree.

#include "sync_fleet.hpp"

#include "core/store/cleanup.hpp"
#include "core/sync_client/outbox.hpp"
#include "core/store/playback.hpp"
#include "core/services/queue.hpp"
#include "core/store/settings.hpp"

#include <gtest/gtest.h>

namespace {

using fleet::Device;
using test_support::SyncServer;

struct Fleet {
    SyncServer server;
    Device a, b, c;
    std::vector<Device*> all() { return {&a, &b, &c}; }

    // Every device holds both shows.
    Fleet() {
        for (Device* d : all()) {
            d->subscribe(0);
            d->subscribe(1);
        }
    }
    void sign_in() {
        a.sign_in(server, "A");
        b.sign_in(server, "B");
        c.sign_in(server, "C");
    }
    // Signed in and in step.
    void start() {
        sign_in();
        ASSERT_TRUE(fleet::settle(all()));
    }
    void settle_and_agree() {
        ASSERT_TRUE(fleet::settle(all()));
        fleet::expect_agreement(all());
    }
    void pass_ok(Device& d) {
        auto report = d.pass();
        ASSERT_FALSE(report.failure) << report.failure->message;
    }
};

std::optional<std::int64_t> position(Device& d, std::size_t show, int episode) {
    return *store::checkpoint_position(d.s, d.episode_id(show, episode));
}

bool flag(Device& d, const char* column, std::size_t show, int episode) {
    return *d.s.db().query_one<bool>(std::string("SELECT ") + column + " FROM episodes WHERE id = ?1",
                                     d.episode_id(show, episode));
}

TEST(SyncedTables, UnsubscribeAndResubscribeArrivingInOnePageStartTheShowAfresh) {
    Fleet f;
    f.start();
    ASSERT_TRUE(store::set_played(f.b.s, f.b.episode_id(0, 1), true));
    ASSERT_TRUE(store::set_subscription_settings(f.b.s, *f.b.subscription(0), {.pinned = true}));
    ASSERT_TRUE(store::start_playback_session(f.b.s, f.b.episode_id(0, 3), "b", 5000, 1.0));
    ASSERT_TRUE(fleet::settle(f.all()));
    ASSERT_TRUE(store::unsubscribe(f.a.s, *f.a.subscription(0)));
    f.a.subscribe(0);
    f.settle_and_agree();
    for (Device* d : f.all()) {
        EXPECT_FALSE(flag(*d, "played", 0, 1));
        EXPECT_FALSE(position(*d, 0, 3));
    }
}

TEST(SyncedTables, StartingAPlaybackSessionMakesTheEpisodeCurrentEverywhere) {
    Fleet f;
    f.start();
    // Archived since the first import: only the newest episode is current.
    ASSERT_TRUE(store::start_playback_session(f.b.s, f.b.episode_id(0, 1), "b", 1000, 1.0));
    f.settle_and_agree();
    EXPECT_TRUE(flag(f.a, "current", 0, 1));
    // Archiving it again is a change like any other.
    ASSERT_TRUE(store::set_current(f.c.s, f.c.episode_id(0, 1), false));
    f.settle_and_agree();
    EXPECT_FALSE(flag(f.b, "current", 0, 1));
}

TEST(SyncedTables, MarkingPlayedDropsTheCheckpointOnTheDeviceThatMarkedIt) {
    Fleet f;
    f.start();
    ASSERT_TRUE(store::start_playback_session(f.a.s, f.a.episode_id(0, 3), "a", 5000, 1.0));
    ASSERT_TRUE(fleet::settle(f.all()));
    ASSERT_EQ(position(f.b, 0, 3), 5000);
    ASSERT_TRUE(store::set_played(f.a.s, f.a.episode_id(0, 3), true));
    f.settle_and_agree();
    for (Device* d : f.all()) EXPECT_FALSE(position(*d, 0, 3));
}

TEST(SyncedTables, SeekingInAnEpisodeKeepsThePositionOnEveryDevice) {
    Fleet f;
    f.start();
    ASSERT_TRUE(store::set_played(f.b.s, f.b.episode_id(0, 3), true));
    ASSERT_TRUE(fleet::settle(f.all()));
    ASSERT_TRUE(store::seek_episode(f.a.s, f.a.episode_id(0, 3), 42000, 1.25));
    f.settle_and_agree();
    for (Device* d : f.all()) {
        EXPECT_EQ(position(*d, 0, 3), 42000);
        EXPECT_FALSE(flag(*d, "played", 0, 3));
    }
}

TEST(SyncedTables, ASnapshotRemovesAShowItsStateHasUnsubscribed) {
    Fleet f;
    f.start();
    ASSERT_TRUE(queue::add(f.a.s, f.a.episode_id(1, 2)));
    ASSERT_TRUE(store::set_played(f.a.s, f.a.episode_id(0, 1), true));
    ASSERT_TRUE(fleet::settle(f.all()));
    // One show goes; the other goes and comes back, which erased what it had.
    ASSERT_TRUE(store::unsubscribe(f.c.s, *f.c.subscription(1)));
    ASSERT_TRUE(store::unsubscribe(f.c.s, *f.c.subscription(0)));
    f.c.subscribe(0);
    f.pass_ok(f.c);
    // The others' cursors fall behind the kept log: they take a snapshot.
    f.server.compact();
    f.settle_and_agree();
    EXPECT_FALSE(f.server.requests_for("/v1/snapshot").empty());
    for (Device* d : f.all()) {
        EXPECT_FALSE(d->subscription(1));
        EXPECT_FALSE(flag(*d, "played", 0, 1));
    }
}

TEST(SyncedTables, ASnapshotClearsAPlayedFlag) {
    Fleet f;
    f.start();
    ASSERT_TRUE(store::set_played(f.a.s, f.a.episode_id(1, 1), true));
    ASSERT_TRUE(fleet::settle(f.all()));
    ASSERT_TRUE(store::set_played(f.b.s, f.b.episode_id(1, 1), false));
    f.pass_ok(f.b);
    f.server.compact();
    f.settle_and_agree();
    EXPECT_FALSE(f.server.requests_for("/v1/snapshot").empty());
    EXPECT_FALSE(flag(f.a, "played", 1, 1));
}

TEST(SyncedTables, CurrentFlagsSetBeforeSignInReachTheOtherDevices) {
    Fleet f;
    // Before sign-in: an old episode restored, one queued (which makes it current) and the
    // newest archived.
    ASSERT_TRUE(store::set_current(f.a.s, f.a.episode_id(0, 1), true));
    ASSERT_TRUE(queue::add(f.a.s, f.a.episode_id(1, 2)));
    ASSERT_TRUE(store::set_current(f.a.s, f.a.episode_id(1, 3), false));
    f.sign_in();
    f.settle_and_agree();
    EXPECT_TRUE(flag(f.b, "current", 0, 1));
    EXPECT_TRUE(flag(f.b, "current", 1, 2));
    EXPECT_FALSE(flag(f.b, "current", 1, 3));
}

TEST(SyncedTables, EpisodesARefreshAddsAreCurrentOnEveryDevice) {
    Fleet f;
    // A holds the feeds as they were before some episodes came out: show 0 without its newest,
    // show 1 without its oldest. A first import makes only the newest of them current.
    ASSERT_TRUE(store::unsubscribe(f.a.s, *f.a.subscription(0)));
    ASSERT_TRUE(store::unsubscribe(f.a.s, *f.a.subscription(1)));
    f.a.subscribe(0, {1, 2});
    f.a.subscribe(1, {2, 3});
    f.start();
    // The refresh brings them: new episodes arrive current, and the newest of before stays so.
    f.a.subscribe(0);
    f.a.subscribe(1);
    EXPECT_TRUE(flag(f.a, "current", 0, 2));
    EXPECT_TRUE(flag(f.a, "current", 1, 1));
    // A device that imports the shows now makes only the newest current, and learns the rest.
    Device late;
    late.subscribe(0);
    late.subscribe(1);
    late.sign_in(f.server, "D");
    std::vector<Device*> all = f.all();
    all.push_back(&late);
    ASSERT_TRUE(fleet::settle(all));
    fleet::expect_agreement(all);
    for (Device* d : all) {
        EXPECT_TRUE(flag(*d, "current", 0, 2));
        EXPECT_TRUE(flag(*d, "current", 0, 3));
        EXPECT_TRUE(flag(*d, "current", 1, 1));
        EXPECT_FALSE(flag(*d, "current", 0, 1));
    }
}

TEST(SyncedTables, APositionAtZeroFromBeforeSignInIsNoPosition) {
    Fleet f;
    ASSERT_TRUE(store::start_playback_session(f.a.s, f.a.episode_id(0, 2), "a", 0, 1.0));
    ASSERT_TRUE(store::start_playback_session(f.a.s, f.a.episode_id(0, 3), "a", 7000, 1.0));
    f.start();
    fleet::expect_agreement(f.all());
    for (Device* d : f.all()) {
        EXPECT_FALSE(position(*d, 0, 2));
        EXPECT_EQ(position(*d, 0, 3), 7000);
    }
}

} // namespace
