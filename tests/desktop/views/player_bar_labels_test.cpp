/*
 * Checks the functions that put the player bar's labels into words, called directly with no window
 * or desktop behind them. A test hands over an audio snapshot, a sleep timer state or a speed and
 * compares the returned string. The state line chooses between the playback state, chapter title,
 * show title, library name and failure message, so it has a table of cases and a second test that
 * feeds it megabytes of text. The sleep timer tests pin how milliseconds are rounded and that
 * minutes are not turned into hours.
 */
#include "desktop/views/player_bar_labels.hpp"

#include "base/unicode.hpp"
#include "ui/display_text.hpp"

#include <gtest/gtest.h>

#include <vector>

using desktop::views::player_state_line;
using desktop::views::sleep_timer_button_label;
using desktop::views::sleep_timer_short_label;
using desktop::views::speed_label;

namespace {
chapters::Chapter chapter(std::int64_t start, std::string title) {
    chapters::Chapter c;
    c.start_ms = start;
    c.title = std::move(title);
    return c;
}
} // namespace

TEST(PlayerBarLabels, StateLine) {
    // The middle chapter has a title of blanks only. From 60000 to 119999 the line is to fall back
    // to the show title, not to the earlier "Intro".
    const std::vector<chapters::Chapter> chapters = {chapter(10000, "Intro"), chapter(60000, "  "),
                                                     chapter(120000, "  Interview ")};
    // Rows that set no position, such as the paused one, expect the show title, so they rely on
    // the default position lying before the first chapter at 10000.
    player::AudioSnapshot a;
    a.episode_id = "e1";
    a.paused = false;
    struct Row {
        const char* name;
        player::AudioSnapshot audio;
        std::optional<std::string_view> show;
        std::optional<std::string_view> library;
        std::string expected;
    };
    // Each row changes its own copy of the base snapshot, so one row's settings don't leak into
    // the next.
    auto with = [&](auto f) {
        player::AudioSnapshot s = a;
        f(s);
        return s;
    };
    const std::vector<Row> rows = {
        {"before the first chapter", with([](auto& s) { s.position_ms = 9999; }), "Show", {}, "Playing · Show"},
        {"at a chapter's start", with([](auto& s) { s.position_ms = 10000; }), "Show", {}, "Playing · Intro"},
        {"blank chapter title", with([](auto& s) { s.position_ms = 70000; }), "Show", {}, "Playing · Show"},
        {"trimmed title", with([](auto& s) { s.position_ms = 130000; }), "Show", {}, "Playing · Interview"},
        {"not in the library", with([](auto& s) { s.position_ms = 0; }), {}, {}, "Playing"},
        {"paused", with([](auto& s) { s.paused = true; }), "Show", {}, "Paused · Show"},
        {"finished wins over paused", with([](auto& s) { s.paused = true, s.ended = true; }), "Show", {}, "Finished · Show"},
        {"loading wins", with([](auto& s) { s.loading = true, s.ended = true; }), {}, {}, "Loading…"},
        {"error replaces the state", with([](auto& s) { s.message = "Playback failed: gone"; }), "Show", {},
         "Playback failed: gone"},
        {"other library", with([](auto& s) { s.position_ms = 0; }), "Show", "Work", "Playing · Show · Work"},
    };
    for (const Row& r : rows) EXPECT_EQ(player_state_line(r.audio, chapters, r.show, r.library), r.expected) << r.name;
}

// A feed's chapter title, a show title or a failure may be megabytes long; the line takes no more
// of any of them than a drawn line shows.
TEST(PlayerBarLabels, StateLineOfMegabyteTextsHoldsALineAtMost) {
    const std::string huge(1 << 20, 'C');
    // Three-byte characters, so that the cut falls inside one of them.
    std::string wide;
    // Each turn appends five bytes, a character of two and one of three, which makes 1310720 bytes
    // in all.
    for (int i = 0; i < (1 << 18); ++i) wide += "\u00b7\u2026";
    player::AudioSnapshot a;
    a.episode_id = "e1";
    a.position_ms = 5000;
    a.paused = false;
    struct Row {
        const char* name;
        std::vector<chapters::Chapter> chapters;
        std::optional<std::string> message;
        std::optional<std::string_view> show;
        std::string_view starts;
    };
    const std::vector<Row> rows = {
        {"chapter title", {chapter(0, huge)}, {}, "Show", "Playing · CCC"},
        {"chapter title of wide characters", {chapter(0, wide)}, {}, "Show", "Playing · \u00b7\u2026"},
        {"blank chapter of megabytes", {chapter(0, std::string(1 << 20, ' '))}, {}, "Show", "Playing · Show"},
        {"show title", {}, {}, huge, "Playing · CCC"},
        {"failure", {}, huge, "Show", "CCC"},
    };
    for (const Row& r : rows) {
        player::AudioSnapshot s = a;
        s.message = r.message;
        // The library name is huge in every row too, so the limit has to hold for the whole joined
        // line and not just for the text the row is named after.
        const std::string line = player_state_line(s, r.chapters, r.show, std::string_view(huge));
        // size() counts bytes, and one UTF-8 character takes at most four of them.
        EXPECT_LE(line.size(), 4 * ui::display_line_limit) << r.name;
        EXPECT_TRUE(line.starts_with(r.starts)) << r.name;
        EXPECT_TRUE(base::unicode::is_valid_utf8(line)) << r.name;
    }
    // A failure of wide characters alone, with no other library's name after it.
    player::AudioSnapshot failed = a;
    // The leading "x" moves every following character by one byte, so a cut at a fixed byte offset
    // meets the pattern at another place than in the row above.
    failed.message = "x" + wide; // the cut falls inside a character
    const std::string alone = player_state_line(failed, {}, "Show", std::nullopt);
    EXPECT_LE(alone.size(), 4 * ui::display_line_limit);
    EXPECT_TRUE(base::unicode::is_valid_utf8(alone));
}

TEST(PlayerBarLabels, SleepTimerLabel) {
    using Tag = player::SleepTimerState::Tag;
    // The timer's length stays at 60 minutes whatever remains, which shows that the label of a
    // countdown follows the remaining time alone.
    auto counting = [](std::uint64_t ms) {
        return player::SleepTimerState{Tag::CountingDown, ms, player::SleepTimer::of_minutes(60), false};
    };
    EXPECT_EQ(sleep_timer_button_label({}), "Sleep timer");
    // Part of a second counts as a whole one: 59001 ms becomes 60 seconds, while 59000 ms is
    // exactly 59.
    EXPECT_EQ(sleep_timer_button_label(counting(59001)), "Sleep timer: 1:00");
    EXPECT_EQ(sleep_timer_button_label(counting(59000)), "Sleep timer: 0:59");
    EXPECT_EQ(sleep_timer_button_label(counting(3600000)), "Sleep timer: 60:00");
    EXPECT_EQ(sleep_timer_button_label(counting(0)), "Sleep timer: 0:00");
    // Rounded up, the largest value is 18446744073709552 seconds, which is 307445734561825 minutes
    // and 52 seconds. Rounding by adding 999 before the division would wrap around and give a tiny
    // time.
    EXPECT_EQ(sleep_timer_button_label(counting(std::numeric_limits<std::uint64_t>::max())),
              "Sleep timer: 307445734561825:52");
    // An armed timer has no time running, so the label names what it waits for and ignores the 0.
    EXPECT_EQ(sleep_timer_button_label({Tag::Armed, 0, player::SleepTimer::end_of_episode(), false}),
              "Sleep timer: End of episode");
    EXPECT_EQ(sleep_timer_button_label({Tag::Armed, 0, player::SleepTimer::end_of_chapter(), false}),
              "Sleep timer: End of chapter");
}

TEST(PlayerBarLabels, SleepTimerShortLabel) {
    using Tag = player::SleepTimerState::Tag;
    EXPECT_EQ(sleep_timer_short_label({}), "Sleep timer");
    // 3599001 ms rounds up to 3600 seconds. The minutes run on past 59, here and in the 120-minute
    // case.
    EXPECT_EQ(sleep_timer_short_label({Tag::CountingDown, 3599001, player::SleepTimer::of_minutes(60), false}), "Sleep 60:00");
    EXPECT_EQ(sleep_timer_short_label({Tag::CountingDown, 7200000, player::SleepTimer::of_minutes(120), false}), "Sleep 120:00");
    EXPECT_EQ(sleep_timer_short_label({Tag::Armed, 0, player::SleepTimer::end_of_episode(), false}), "Sleep: episode");
    EXPECT_EQ(sleep_timer_short_label({Tag::Armed, 0, player::SleepTimer::end_of_chapter(), false}), "Sleep: chapter");
    // An armed timer of minutes shows its full length, since its remaining time is 0.
    EXPECT_EQ(sleep_timer_short_label({Tag::Armed, 0, player::SleepTimer::of_minutes(45), false}), "Sleep: 45 min");
}

TEST(PlayerBarLabels, SpeedInShortestForm) {
    // Trailing zeros and a bare decimal point are dropped, so 1.0 reads "1×", while 1.25 keeps
    // both digits.
    EXPECT_EQ(speed_label(1.0), "1×");
    EXPECT_EQ(speed_label(1.25), "1.25×");
    EXPECT_EQ(speed_label(1.5), "1.5×");
    EXPECT_EQ(speed_label(2.0), "2×");
    EXPECT_EQ(speed_label(0.75), "0.75×");
}
