/*
 * Checks the settings kept in the database, both the library-wide ones stored as key and text and
 * the ones a single show can override. Readers are lenient and turn unusable stored text into a
 * default, while writers are strict, refuse bad values and leave what was stored before. A show's
 * setting that is absent means "use the library-wide value", and the last test follows that rule
 * through the audio filters.
 */
#include "core/store/settings.hpp"

#include "base/numeric.hpp"
#include "support/temp_dir.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace store;
using test_support::TempDir;

// A fresh database in its own temporary directory. The member order matters: dir must exist before
// s opens a file in it, and since members are destroyed in reverse, the store goes before its
// directory.
struct Library {
    TempDir dir;
    Store s = *Store::open(dir / "lib.sqlite");
    // Writes the text straight into the table, past the checks of the setters, so that readers can
    // be given values no setter would store.
    void put(const char* key, const char* value) {
        ASSERT_TRUE(s.db().execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value));
    }
    // The outer dereference unwraps the query's result; the optional that remains is nullopt when
    // the key has no row.
    std::optional<std::string> get(const char* key) {
        return *s.db().query_optional<std::string>("SELECT value FROM settings WHERE key = ?1", key);
    }
    // The feed address is built from the id, so shows with different ids also have different
    // addresses.
    void add_show(const char* id, const char* title = "Show") {
        ASSERT_TRUE(s.db().execute("INSERT INTO subscriptions (id, feed_url, title) VALUES (?1, ?2, ?3)", id,
                                   std::string("https://example.com/") + id, title));
    }
};

TEST(Settings, DefaultsOfAnEmptyLibrary) {
    Library lib;
    EXPECT_EQ(*playback_speed(lib.s), 1.0);
    EXPECT_EQ(*next_episode_mode(lib.s), NextEpisodeMode::Queue);
    EXPECT_EQ(*media_key_policy(lib.s), MediaKeyPolicy::Skip);
    EXPECT_EQ(*directory_country(lib.s), "us");
    EXPECT_TRUE(*live_search_enabled(lib.s));
    EXPECT_EQ(*global_audio_filter_defaults(lib.s), (AudioFilterSettings{false, false}));
}

TEST(Settings, StoredTextsAreReadOrFallBack) {
    struct Case {
        const char* key;
        const char* stored;
        std::string read;
    };
    // The whole text must match: "1.5 " and " 1.5" are not trimmed and read as 1, and "GB" or
    // "FALSE" fall back because case counts. The speed limits are inclusive, so "0.5" and "3" are
    // kept while "0.25" and "3.5" become 1.
    const Case cases[] = {
        {"playback_speed", "3.5", "1"},      {"playback_speed", "0.25", "1"},  {"playback_speed", "fast", "1"},
        {"playback_speed", "1.5 ", "1"},     {"playback_speed", " 1.5", "1"},  {"playback_speed", "0.5", "0.5"},
        {"playback_speed", "3", "3"},        {"playback_speed", "nan", "1"},   {"playback_speed", "1.75", "1.75"},
        {"next_episode_mode", "same_podcast", "same"}, {"next_episode_mode", "Same_Podcast", "queue"},
        {"media_key_policy", "queue", "queue"}, {"media_key_policy", "QUEUE", "skip"},
        {"directory_country", "gb", "gb"},   {"directory_country", "GB", "us"}, {"directory_country", "gbr", "us"},
        {"live_search_enabled", "false", "off"}, {"live_search_enabled", "FALSE", "on"}, {"live_search_enabled", "no", "on"},
        {"level_speech", "true", "on"},      {"level_speech", "True", "off"},
    };
    for (const auto& c : cases) {
        // A new library for each case keeps a row stored by one case from influencing the next.
        Library lib;
        lib.put(c.key, c.stored);
        std::string got;
        const std::string key = c.key;
        if (key == "playback_speed") got = base::format_double(*playback_speed(lib.s));
        if (key == "next_episode_mode") got = *next_episode_mode(lib.s) == NextEpisodeMode::SamePodcast ? "same" : "queue";
        if (key == "media_key_policy") got = *media_key_policy(lib.s) == MediaKeyPolicy::Queue ? "queue" : "skip";
        if (key == "directory_country") got = *directory_country(lib.s);
        if (key == "live_search_enabled") got = *live_search_enabled(lib.s) ? "on" : "off";
        if (key == "level_speech") got = global_audio_filter_defaults(lib.s)->level_speech ? "on" : "off";
        EXPECT_EQ(got, c.read) << c.key << " = '" << c.stored << "'";
    }
}

TEST(Settings, WritersValidate) {
    Library lib;
    const double inf = std::numeric_limits<double>::infinity();
    // NaN needs its own case because it compares false with both limits, so a test for "below 0.5
    // or above 3" alone would let it through.
    for (double bad : {0.49, 3.01, inf, std::nan("")}) {
        auto r = set_playback_speed(lib.s, bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().full(), "speed must be between 0.5 and 3");
    }
    // None of the refused speeds may have left a row behind.
    EXPECT_EQ(lib.get("playback_speed"), std::nullopt);
    ASSERT_TRUE(set_playback_speed(lib.s, 2.0));
    EXPECT_EQ(lib.get("playback_speed"), "2");
    ASSERT_TRUE(set_playback_speed(lib.s, 1.25));
    EXPECT_EQ(lib.get("playback_speed"), "1.25");

    // The writer trims and lowercases before it checks, so "  GB " is stored as "gb". The reader
    // does neither, which is why the stored form has to be normalized here.
    ASSERT_TRUE(set_directory_country(lib.s, "  GB "));
    EXPECT_EQ(lib.get("directory_country"), "gb");
    // "é" takes two bytes in UTF-8, so a check of the length alone would accept it as a two-letter
    // code.
    for (const char* bad : {"gbr", "g1", "", "é"}) {
        auto r = set_directory_country(lib.s, bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().full(), "country must be a two-letter code such as \"us\"");
    }
    EXPECT_EQ(lib.get("directory_country"), "gb");
}

TEST(ShowSettings, ReadSaveAndValidate) {
    Library lib;
    lib.add_show("a");
    EXPECT_EQ(*subscription_settings(lib.s, "a"), SubscriptionSettings{});
    auto unknown = subscription_settings(lib.s, "zz");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().full(), "unknown subscription zz");

    // Uses values at the limits (3.0, 600, 0, 50) together with false flags. Zero and false must
    // survive the round trip as set values and not turn into absent ones.
    SubscriptionSettings all;
    all.playback_speed = 3.0;
    all.skip_intro_seconds = 600;
    all.skip_outro_seconds = 0;
    all.next_episode_mode = NextEpisodeMode::SamePodcast;
    all.pinned = true;
    all.sort_oldest_first = false;
    all.level_speech = true;
    all.shorten_pauses = false;
    all.episode_limit = 50;
    ASSERT_TRUE(set_subscription_settings(lib.s, "a", all));
    EXPECT_EQ(*subscription_settings(lib.s, "a"), all);

    struct Case {
        const char* name;
        SubscriptionSettings s;
        const char* message;
    };
    // Builds settings in which only the fields touched by the callback are present, so a refusal
    // can be traced to them.
    auto with = [](auto f) {
        SubscriptionSettings s;
        f(s);
        return s;
    };
    // The third case breaks two rules at once and fixes the order of the checks: the episode limit
    // is reported before the speed.
    const Case cases[] = {
        {"limit 0", with([](auto& s) { s.episode_limit = 0; }), "episode limit must be between 1 and 50"},
        {"limit 51", with([](auto& s) { s.episode_limit = 51; }), "episode limit must be between 1 and 50"},
        {"limit before speed", with([](auto& s) { s.episode_limit = 0; s.playback_speed = 4.0; }),
         "episode limit must be between 1 and 50"},
        {"speed 3.01", with([](auto& s) { s.playback_speed = 3.01; }), "speed must be between 0.5 and 3"},
        {"intro 601", with([](auto& s) { s.skip_intro_seconds = 601; }), "skip intro must be between 0 and 600 seconds"},
        {"outro 601", with([](auto& s) { s.skip_outro_seconds = 601; }), "skip outro must be between 0 and 600 seconds"},
    };
    for (const auto& c : cases) {
        auto r = set_subscription_settings(lib.s, "a", c.s);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().full(), c.message) << c.name;
    }
    // The refused saves must not have changed the row written earlier.
    EXPECT_EQ(*subscription_settings(lib.s, "a"), all);
    auto missing = set_subscription_settings(lib.s, "zz", SubscriptionSettings{});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), "unknown subscription zz");
    // The failed save for the unknown show must not leave a transaction open on the connection.
    EXPECT_FALSE(lib.s.db().in_transaction());

    // Clearing everything leaves a row of NULLs; an unknown mode text reads as absent.
    ASSERT_TRUE(set_subscription_settings(lib.s, "a", SubscriptionSettings{}));
    EXPECT_EQ(*lib.s.db().query_one<std::int64_t>("SELECT count(*) FROM subscription_settings"), 1);
    ASSERT_TRUE(lib.s.db().exec("PRAGMA ignore_check_constraints = ON;"
                                "UPDATE subscription_settings SET next_episode_mode = 'shuffle';"));
    EXPECT_EQ(subscription_settings(lib.s, "a")->next_episode_mode, std::nullopt);
}

TEST(ShowSettings, AudioFiltersAndTurningOffPauseShortening) {
    Library lib;
    lib.add_show("a", "Alpha");
    lib.add_show("b", "Beta");
    lib.put("level_speech", "true");
    SubscriptionSettings a;
    a.level_speech = false;
    a.shorten_pauses = true;
    a.playback_speed = 1.5;
    ASSERT_TRUE(set_subscription_settings(lib.s, "a", a));
    // Each filter is resolved separately. Show a's false beats the library's true for
    // level_speech, and its true beats the unset library default for shorten_pauses. Show b has no
    // settings of its own and gets the library values, {true, false}.
    EXPECT_EQ(*effective_audio_filters(lib.s, "a"), (AudioFilterSettings{false, true}));
    EXPECT_EQ(*effective_audio_filters(lib.s, "b"), (AudioFilterSettings{true, false}));
    EXPECT_FALSE(effective_audio_filters(lib.s, "zz"));

    // Pause shortening is now on both library-wide and for show a. Turning it off stores "false"
    // for the library and clears the show's value to absent, so the show follows the library
    // again, while its speed of 1.5 stays. The result tells whether anything changed: true here,
    // false on the repeated call.
    lib.put("shorten_pauses", "true");
    EXPECT_TRUE(*turn_off_pause_shortening(lib.s));
    EXPECT_EQ(lib.get("shorten_pauses"), "false");
    auto after = *subscription_settings(lib.s, "a");
    EXPECT_EQ(after.shorten_pauses, std::nullopt);
    EXPECT_EQ(after.playback_speed, 1.5);
    EXPECT_FALSE(*turn_off_pause_shortening(lib.s));
}

} // namespace
