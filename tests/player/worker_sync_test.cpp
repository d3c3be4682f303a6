// The audio worker in a synced library: three devices of one account on the local model sync
// server, the first of them playing through a worker on its own connection to its library.

#include "core/sync_client/sync_fleet.hpp"
#include "worker_fixture.hpp"

#include "core/store/episodes.hpp"
#include "core/store/playback.hpp"
#include "core/store/settings.hpp"
#include "core/sync_client/outbox.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using fleet::Device;
using player::PlayerCommand;
using worker_test::Fixture;

struct Fleet {
    test_support::SyncServer server;
    Device a, b, c;
    std::vector<Device*> all() { return {&a, &b, &c}; }

    Fleet() {
        for (Device* d : all()) {
            d->subscribe(0);
            d->subscribe(1);
        }
        a.sign_in(server, "A");
        b.sign_in(server, "B");
        c.sign_in(server, "C");
        EXPECT_TRUE(fleet::settle(all()));
    }
};

struct Checkpoint {
    std::string session;
    std::int64_t position_ms;
    bool operator==(const Checkpoint&) const = default;
    friend void PrintTo(const Checkpoint& c, std::ostream* os) { *os << c.session << " at " << c.position_ms; }
};

std::optional<Checkpoint> checkpoint(Device& d, std::size_t show, int episode) {
    auto row = *d.s.db().query_optional<std::string, std::int64_t>(
        "SELECT session_id, position_ms FROM playback_checkpoints WHERE episode_id = ?1", d.episode_id(show, episode));
    if (!row) return std::nullopt;
    return Checkpoint{std::get<0>(*row), std::get<1>(*row)};
}

bool played(Device& d, std::size_t show, int episode) {
    return *store::is_played(d.s, d.episode_id(show, episode));
}

// The worker on the device's library loads the episode, and the engine reports it open.
void play(Fixture& player, Device& d, std::size_t show, int episode) {
    auto row = store::load_episode_row(player.state.db(), d.episode_id(show, episode));
    ASSERT_TRUE(row) << row.error().full();
    player.play_loaded(*row);
    ASSERT_FALSE(player.state.snapshot.message) << *player.state.snapshot.message;
}

TEST(WorkerOnSyncedDevices, LoadingAnUnplayedEpisodeKeepsEveryDevicesPosition) {
    Fleet f;
    ASSERT_TRUE(store::start_playback_session(f.b.s, f.b.episode_id(0, 3), "b", 5000, 1.0));
    ASSERT_TRUE(fleet::settle(f.all()));

    Fixture player(f.a.path);
    play(player, f.a, 0, 3);
    EXPECT_EQ(player.engine->named("loadfile").at(0).back(), "start=5");
    // Nothing recorded and nothing dropped: the position stays, here until the worker's own
    // checkpoint and on every other device.
    EXPECT_EQ(*outbox::outbox_count(f.a.s), 0u);
    EXPECT_EQ(checkpoint(f.a, 0, 3), (Checkpoint{"b", 5000}));
    ASSERT_TRUE(fleet::settle(f.all()));
    fleet::expect_agreement(f.all());
    for (Device* d : f.all()) EXPECT_EQ(checkpoint(*d, 0, 3), (Checkpoint{"b", 5000}));
}

TEST(WorkerOnSyncedDevices, ReplayingAPlayedEpisodeKeepsTheNewPositionEverywhere) {
    Fleet f;
    ASSERT_TRUE(store::set_subscription_settings(f.c.s, *f.c.subscription(0), {.skip_intro_seconds = 30}));
    ASSERT_TRUE(store::start_playback_session(f.b.s, f.b.episode_id(0, 3), "b", 5000, 1.0));
    ASSERT_TRUE(store::set_played(f.b.s, f.b.episode_id(0, 3), true));
    ASSERT_TRUE(fleet::settle(f.all()));

    Fixture player(f.a.path);
    player.engine->properties["duration"] = "600";
    play(player, f.a, 0, 3);
    // Played again from the start, past the intro once the engine knows the length; unplayed,
    // with that position as the new session's at once.
    EXPECT_EQ(player.engine->named("seek").at(0).at(1), "30");
    const Checkpoint replayed{player.state.session_id, 30000};
    EXPECT_FALSE(played(f.a, 0, 3));
    EXPECT_EQ(checkpoint(f.a, 0, 3), replayed);
    ASSERT_TRUE(fleet::settle(f.all()));
    fleet::expect_agreement(f.all());
    for (Device* d : f.all()) {
        EXPECT_FALSE(played(*d, 0, 3));
        EXPECT_EQ(checkpoint(*d, 0, 3), replayed);
    }
}

} // namespace
