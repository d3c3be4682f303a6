// The settings as a user changes them: one with the keyboard, two with the mouse in the settings
// window; closed, the program started again, and each setting still chosen and at work.

#include "journeys/harness/library_journey.hpp"

namespace journeys {
namespace {

Rect bottom_of(const QImage& window, int height = 140) {
    return {0, std::max(0, window.height() - height), window.width(), std::min(height, window.height())};
}

TEST_F(LibraryJourney, ChangesSettingsByKeyboardAndMouseAndKeepsThemAfterARestart) {
    // The newer episode is long, the older one lasts three seconds: when it ends, the show's next
    // one follows it only because of the setting (nothing is queued).
    host.add_show("radio", "Journey Radio", {{"r-2", "Second Signal", 600}, {"r-1", "First Light", 3}});
    App& a = app();
    ASSERT_TRUE(start(a));
    ASSERT_TRUE(subscribe(a, {"radio"}));
    auto setting = [&](const char* key) {
        return library(a).text(fmt::format("SELECT value FROM settings WHERE key = '{}'", key)).value_or("");
    };

    press(a, "ctrl+comma");
    ASSERT_TRUE(wait_for_text(a, "Default speed", 10s));
    shot(a, "settings-open");

    // The keyboard: down from the theme to the default speed, two steps right from 1×.
    press(a, "Down");
    press(a, "Right");
    press(a, "Right");
    ASSERT_TRUE(wait_until(a, "the default speed is 1.5", [&] { return setting("playback_speed") == "1.5"; }, 10s));

    // The mouse: the other choice of what comes after an episode, and the charts' country.
    ASSERT_TRUE(click_text(a, "from this podcast", 10s));
    ASSERT_TRUE(wait_until(a, "the next episode comes from the same show",
                           [&] { return setting("next_episode_mode") == "same_podcast"; }, 10s));
    ASSERT_TRUE(click_text(a, "Germany", 10s));
    ASSERT_TRUE(wait_until(a, "the charts are German", [&] { return setting("directory_country") == "de"; }, 10s));
    shot(a, "settings-changed");
    press(a, "Escape");
    ASSERT_TRUE(wait_until(a, "the settings close", [&] { return !shows(a, "Default speed"); }, 10s));
    ASSERT_TRUE(quit(a));

    ASSERT_TRUE(start(a));
    EXPECT_EQ(setting("playback_speed"), "1.5");
    EXPECT_EQ(setting("next_episode_mode"), "same_podcast");
    EXPECT_EQ(setting("directory_country"), "de");
    // At work: Browse names the charts' country; an episode starts at the default speed, and
    // when it ends the show's next one plays.
    press(a, "5");
    ASSERT_TRUE(wait_for_text(a, "Germany", 20s));
    shot(a, "browse-germany");
    ASSERT_TRUE(click_text(a, "Journey Radio", 30s, sidebar(a)));
    const QImage window = capture(a);
    const Rect list{220, 0, 380, window.height()};
    // Only the newest episode is current after subscribing: "c" lists them all.
    ASSERT_TRUE(wait_for_text(a, "Notes of Second Signal", 30s));
    press(a, "c");
    ASSERT_TRUE(click_text(a, "First Light", 30s, list));
    press(a, "Return");
    ASSERT_TRUE(wait_for_text(a, "Playing", 30s, bottom_of(window)));
    ASSERT_TRUE(wait_for_text(a, "Second Signal", 30s, bottom_of(window)));
    ASSERT_TRUE(wait_until(a, "the bar shows 1.5×", [&] {
        for (const Word& w : read_words(a, bottom_of(window)))
            if (w.text.starts_with("1.5")) return true;
        return false;
    }, 10s));
    shot(a, "the-next-of-the-show-at-the-default-speed");
    ASSERT_TRUE(quit(a));
    EXPECT_EQ(library(a).text("SELECT played FROM episodes WHERE title = 'First Light'"), "1")
        << "the short one played to its end";
}

} // namespace
} // namespace journeys
