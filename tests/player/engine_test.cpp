/*
 * Checks the libmpv engine through its options, properties and commands, and the snapshot that a
 * writer thread shares with its readers. The engine tests create their own engine and expect
 * failures as error values with a readable text. The snapshot test publishes from one thread while
 * the main thread reads.
 */
#include "player/engine.hpp"
#include "player/snapshot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(Engine, NullOutputEngineTakesPropertiesAndCommands) {
    auto engine = player::create_engine({{"ao", "null"}});
    ASSERT_TRUE(engine) << engine.error().full();
    EXPECT_FALSE(engine->watch_devices);
    EXPECT_EQ(player::get_property(engine->get(), "ao"), "null");
    EXPECT_EQ(player::get_property(engine->get(), "input-media-keys"), "no");
    EXPECT_TRUE(player::set_property(engine->get(), "volume", "37.5"));
    EXPECT_EQ(player::get_number_property(engine->get(), "volume"), 37.5);
    // Nothing loaded: no position, and a NaN-free absent value.
    EXPECT_EQ(player::get_number_property(engine->get(), "time-pos"), std::nullopt);
    auto bad = player::set_property(engine->get(), "no-such-property", "1");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().full().starts_with("libmpv: ")) << bad.error().full();
}

TEST(Engine, OptionsDecideDeviceWatching) {
    // Without an "ao" among the options, devices are watched; the test above sets it to null and
    // finds watching off.
    auto watching = player::create_engine({{"ao-null-untimed", "yes"}});
    ASSERT_TRUE(watching) << watching.error().full();
    EXPECT_TRUE(watching->watch_devices);
}

TEST(Engine, NulBytesNeverReachTheLibrary) {
    auto engine = player::create_engine({{"ao", "null"}});
    ASSERT_TRUE(engine);
    // The length is given because a bare literal would end at the NUL. Positions count from 0, so
    // the NUL in "a\0b" is at 1.
    auto r = player::command(engine->get(), {"loadfile", std::string("a\0b", 3)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "text contains a NUL byte at position 1");
    auto refused = player::create_engine({{"ao", std::string("nu\0ll", 5)}});
    EXPECT_FALSE(refused);
}

TEST(Snapshot, ReadersSeeWholeSnapshots) {
    player::SharedSnapshot shared;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        player::AudioSnapshot s;
        for (std::int64_t i = 0; !stop; ++i) {
            // Both fields carry the same number, so a read that mixed two publications would show
            // a title that differs from its position.
            s.position_ms = i;
            s.title = std::to_string(i);
            player::publish_snapshot(shared, s);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        auto s = player::read_snapshot(shared);
        // Until the first publication the title is empty and there is nothing to compare.
        if (!s.title.empty()) {
            ASSERT_EQ(s.title, std::to_string(s.position_ms));
        }
    }
    // The writer loops until this flag is set, so it has to come before the join.
    stop = true;
    writer.join();
    player::AudioSnapshot d;
    EXPECT_TRUE(d.paused);
    EXPECT_EQ(d.speed, 1.0);
    EXPECT_EQ(d.sleep_timer.tag, player::SleepTimerState::Tag::Off);
}
