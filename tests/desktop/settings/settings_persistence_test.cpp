/*
 * Changes settings through the desktop's setters and checks that the Desktop field and the row in
 * the settings table agree. A value that is refused or a write that fails must leave the field at
 * its former choice and put the reason in status.error. The charts country also drops the chart on
 * show and moves chart_generation on, so that answers asked for earlier can be told apart.
 */
#include "desktop/settings/settings_persistence.hpp"

#include "desktop/desktop_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using desktop::testing::DesktopFixture;

// There are two levels of empty here: v itself and the optional inside it. Both come back as
// nullopt, so a test cannot tell them apart.
std::optional<std::string> setting(DesktopFixture& f, const std::string& key) {
    auto v = f.d().store.db().query_optional<std::string>("SELECT value FROM settings WHERE key = ?1", key);
    return v ? *v : std::nullopt;
}

TEST(SettingsChoices, DefaultSpeedIsStoredOrRefused) {
    DesktopFixture f;
    f.start();
    f.update([](auto& d, auto& cx) { desktop::set_default_speed(d, 2.0, cx); });
    EXPECT_EQ(f.d().default_speed, 2.0);
    // The number is stored as text without a decimal part: 2.0 becomes "2".
    EXPECT_EQ(setting(f, "playback_speed"), "2");
    f.update([](auto& d, auto& cx) { desktop::set_default_speed(d, 3.5, cx); });
    EXPECT_EQ(f.d().default_speed, 2.0) << "the former choice stays selected";
    EXPECT_EQ(f.d().status.error, "Save default speed: speed must be between 0.5 and 3");
    EXPECT_TRUE(f.player_commands().empty()) << "nothing goes to the audio worker";
}

TEST(SettingsChoices, AnotherChartsCountryDropsTheChart) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    d.view = desktop::View::Continue; // an empty library starts in Browse
    d.browse.chart_entries = {directory::ChartShow{.name = "Shown"}};
    auto generation = d.chart_generation;
    f.update([](auto& d, auto& cx) { desktop::set_charts_country(d, "us", cx); });
    EXPECT_EQ(d.chart_generation, generation) << "the same country changes nothing";
    EXPECT_EQ(d.browse.chart_entries.size(), 1u);

    // The answer sent below carries this number. The change to "gb" moves the counter one past it,
    // so poll finds the answer outdated and the list stays empty.
    const auto old_generation = d.chart_generation;
    f.update([](auto& d, auto& cx) { desktop::set_charts_country(d, "gb", cx); });
    EXPECT_EQ(d.directory_country, "gb");
    EXPECT_EQ(setting(f, "directory_country"), "gb");
    EXPECT_EQ(d.chart_generation, old_generation + 1);
    EXPECT_TRUE(d.browse.chart_entries.empty());
    d.charts.sender().send({old_generation, std::vector<directory::ChartShow>{{.name = "Late"}}});
    f.poll();
    EXPECT_TRUE(d.browse.chart_entries.empty()) << "an answer for the old country is dropped";

    d.view = desktop::View::Browse;
    generation = d.chart_generation;
    f.update([](auto& d, auto& cx) { desktop::set_charts_country(d, "de", cx); });
    // One step is for dropping the old chart and one for the new request; outside Browse, the
    // change to "gb" took just the first.
    EXPECT_EQ(d.chart_generation, generation + 2) << "Browse reloads the chart at once";

    // Three letters are refused before anything changes, so "de" stays.
    f.update([](auto& d, auto& cx) { desktop::set_charts_country(d, "usa", cx); });
    EXPECT_EQ(d.directory_country, "de");
    EXPECT_EQ(d.status.error, "Save charts country: country must be a two-letter code such as \"us\"");
}

TEST(SettingsChoices, PolicyAndModeAreWrittenOrKept) {
    DesktopFixture f;
    f.start();
    f.update([](auto& d, auto& cx) { desktop::set_next_episode_mode(d, store::NextEpisodeMode::SamePodcast, cx); });
    EXPECT_EQ(f.d().next_episode_mode, store::NextEpisodeMode::SamePodcast);
    EXPECT_EQ(setting(f, "next_episode_mode"), "same_podcast");
    f.update([](auto& d, auto& cx) { desktop::set_media_key_policy(d, store::MediaKeyPolicy::Queue, cx); });
    EXPECT_EQ(f.d().media_key_policy, store::MediaKeyPolicy::Queue);
    EXPECT_EQ(setting(f, "media_key_policy"), "queue");

    // A write that fails keeps the former choice and says why.
    f.exec("CREATE TRIGGER refuse_settings BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
    // The trigger fires on UPDATE alone. It catches these saves because the writes above have
    // already given both keys a row.
    f.update([](auto& d, auto& cx) { desktop::set_media_key_policy(d, store::MediaKeyPolicy::Skip, cx); });
    EXPECT_EQ(f.d().media_key_policy, store::MediaKeyPolicy::Queue);
    ASSERT_TRUE(f.d().status.error);
    EXPECT_TRUE(f.d().status.error->starts_with("Save media key preference: ")) << *f.d().status.error;
    EXPECT_NE(f.d().status.error->find("disk is full"), std::string::npos) << *f.d().status.error;
    f.update([](auto& d, auto& cx) { desktop::set_next_episode_mode(d, store::NextEpisodeMode::Queue, cx); });
    EXPECT_EQ(f.d().next_episode_mode, store::NextEpisodeMode::SamePodcast);
    // The line break before the text shows that the second failure was added below the first and
    // did not replace it.
    EXPECT_NE(f.d().status.error->find("\nSave playback preference: "), std::string::npos) << *f.d().status.error;
}

} // namespace
