// Listening: an episode played from its show's page (into the null audio output), faster, a
// skip forward, the sleep timer; the window closed while it plays and opened again at the place
// it was left.

#include "journeys/harness/library_journey.hpp"

namespace journeys {
namespace {

// Where the player bar and the status bar are: the window's lowest part.
Rect bottom_of(const QImage& window, int height = 140) {
    return {0, std::max(0, window.height() - height), window.width(), std::min(height, window.height())};
}

// Whether the player bar shows the speed: a word that starts with it as written ("1.5×"), so that
// the "15s" of the skip button is not taken for "1.5". The recogniser now and then reads the
// point as a comma, or a comma beside it ("1,5*", "1,.25x"); no speed holds a comma.
bool shows_speed(std::string_view speed, const std::vector<Word>& words) {
    for (const Word& w : words) {
        std::string text;
        for (char c : w.text) {
            if (c == ',') c = '.';
            if (c != '.' || !text.ends_with('.')) text.push_back(c);
        }
        if (text.starts_with(speed)) return true;
    }
    return false;
}

TEST_F(LibraryJourney, PlaysFasterSkipsSetsTheSleepTimerAndResumesAfterARestart) {
    host.add_show("radio", "Journey Radio", {{"r-2", "Second Signal", 600}, {"r-1", "First Light", 600}});
    App& a = app();
    ASSERT_TRUE(start(a));
    ASSERT_TRUE(subscribe(a, {"radio"}));

    ASSERT_TRUE(click_text(a, "Journey Radio", 30s, sidebar(a)));
    ASSERT_TRUE(wait_for_text(a, "Second Signal"));
    shot(a, "show-page");
    press(a, "l");
    press(a, "Return");
    const QImage first = capture(a);
    ASSERT_TRUE(wait_for_text(a, "Playing", 30s, bottom_of(first)));
    shot(a, "playing");

    press(a, "bracketright");
    auto speed_is = [&](std::string_view speed) {
        return wait_until(a, fmt::format("the bar shows {}×", speed),
                          [&] { return shows_speed(speed, read_words(a, bottom_of(first))); }, 10s);
    };
    ASSERT_TRUE(speed_is("1.25"));
    press(a, "bracketright");
    ASSERT_TRUE(speed_is("1.5"));
    press(a, "Right");
    press(a, "z");
    ASSERT_TRUE(wait_for_text(a, "Sleep timer", 10s, bottom_of(first)));
    shot(a, "faster-skipped-timer");
    ASSERT_TRUE(quit(a));

    const auto saved = library(a).rows(
        "SELECT e.title, c.position_ms, c.speed FROM playback_checkpoints c JOIN episodes e ON e.id = c.episode_id");
    ASSERT_TRUE(saved && saved->size() == 1) << "one episode was played";
    EXPECT_EQ((*saved)[0][0], "Second Signal");
    const std::int64_t left_at = std::stoll((*saved)[0][1]);
    EXPECT_GE(left_at, 30000) << "the skip forward is kept";
    EXPECT_EQ((*saved)[0][2], "1.5");

    // The next start offers the episode under Continue; Enter resumes it where it was left, at
    // its speed.
    ASSERT_TRUE(start(a));
    ASSERT_TRUE(wait_for_text(a, "min left"));
    shot(a, "continue-after-restart");
    press(a, "l");
    press(a, "Return");
    ASSERT_TRUE(wait_for_text(a, "Playing", 30s, bottom_of(first)));
    ASSERT_TRUE(speed_is("1.5"));
    shot(a, "resumed");
    ASSERT_TRUE(quit(a));
    const auto again = library(a).text("SELECT position_ms FROM playback_checkpoints");
    ASSERT_TRUE(again);
    EXPECT_GE(std::stoll(*again), left_at) << "playing went on from the saved place, not from the start";
}

} // namespace
} // namespace journeys
