/*
 * Drives the desktop's sleep timer and checks both ends of it: the command that reaches the player
 * and the error or menu state left in the desktop. The Timer helper owns the fixture, makes the
 * calls, plays the worker's part by publishing a player state, and drains the commands sent since
 * the last look. Cycling and the menu start from the state the worker has reported, not from the
 * last command sent, so a test calls report() before cycle() or toggle() whenever the starting
 * point matters.
 */
#include "desktop/playback/sleep_timer.hpp"

#include "desktop/detail_seed.hpp"

#include <gtest/gtest.h>

namespace {

using desktop::testing::DesktopFixture;
namespace seed = desktop::testing;
using player::SleepTimer;

// Seeds the library and any player error before start(), then drains the start-up commands, so
// that sent() sees only what a test's own calls produced.
struct Timer {
    DesktopFixture f;
    explicit Timer(bool player = true) {
        if (!player) f.player_error = Error("no audio device");
        f.exec(seed::detail_library);
        f.start();
        (void)f.player_commands();
    }
    void set(std::optional<SleepTimer> timer) {
        f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) { desktop::set_sleep_timer(d, timer, cx); });
    }
    void cycle() {
        f.update([](desktop::Desktop& d, desktop::DesktopCx& cx) { desktop::cycle_sleep_timer(d, cx); });
    }
    // What the worker reports once it took the last command.
    void report(std::optional<SleepTimer> timer, std::string id = "e1") {
        auto s = seed::playing(std::move(id), "Sky", 1000);
        if (timer) {
            // A length in minutes counts down, while the end of an episode or chapter is only
            // armed and waits for that point.
            s.sleep_timer.tag = timer->mode == SleepTimer::Mode::Minutes ? player::SleepTimerState::Tag::CountingDown
                                                                          : player::SleepTimerState::Tag::Armed;
            s.sleep_timer.timer = *timer;
            s.sleep_timer.remaining_ms = 60000;
        }
        f.publish(s);
        f.poll();
    }
    // The outer optional tells whether a command went out, the inner one what it carries: an empty
    // outer value means nothing was sent, an empty inner value means the timer was turned off.
    // Reading drains the commands, so each call answers for the time since the previous one, and
    // two commands for one action fail the test.
    std::optional<std::optional<SleepTimer>> sent() {
        auto commands = f.player_commands();
        if (commands.empty()) return std::nullopt;
        EXPECT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands.back().kind, player::PlayerCommand::Kind::SetSleepTimer);
        return commands.back().sleep_timer;
    }
};

} // namespace

TEST(SleepTimer, OnlyTheOfferedLengthsAreSent) {
    Timer t;
    for (std::uint32_t m : {5u, 10u, 15u, 30u, 45u, 60u}) {
        t.set(SleepTimer::of_minutes(m));
        EXPECT_EQ(t.sent(), std::optional<SleepTimer>(SleepTimer::of_minutes(m))) << m;
    }
    EXPECT_FALSE(t.f.d().status.error);
    // 20 lies between two offered lengths, so a plain range check from 5 to 60 would wrongly
    // accept it; 0, 61 and 64 lie outside that range.
    for (std::uint32_t m : {20u, 0u, 61u, 64u}) {
        t.set(SleepTimer::of_minutes(m));
        EXPECT_FALSE(t.sent()) << m;
        EXPECT_EQ(t.f.d().status.error, "Playback: unsupported sleep timer length") << m;
    }
    // Off and the two ends go whatever the minutes hold.
    t.set(std::nullopt);
    auto off = t.sent();
    ASSERT_TRUE(off) << "the cancel is sent";
    EXPECT_FALSE(*off);
    // The length check applies to the Minutes mode alone: neither 99 nor 7 is an offered length,
    // yet both timers are sent and compare equal to the plain end-of-episode and end-of-chapter
    // ones.
    t.set(SleepTimer{SleepTimer::Mode::EndOfEpisode, 99});
    EXPECT_EQ(t.sent(), std::optional<SleepTimer>(SleepTimer::end_of_episode()));
    t.set(SleepTimer{SleepTimer::Mode::EndOfChapter, 7});
    EXPECT_EQ(t.sent(), std::optional<SleepTimer>(SleepTimer::end_of_chapter()));
}

TEST(SleepTimer, FailuresReplaceTheError) {
    Timer t(false);
    // An error of another origin is in place first, to show that the timer's failure overwrites it
    // instead of leaving the older text.
    t.f.update([](desktop::Desktop& d, desktop::DesktopCx&) { d.status.error = "Update library: earlier"; });
    t.set(SleepTimer::of_minutes(5));
    EXPECT_EQ(t.f.d().status.error, "Playback: audio engine is unavailable");

    Timer closed;
    // The player stays set and only its sender is replaced by an unconnected one, so here the
    // failure comes from sending, with a text of its own.
    closed.f.update([](desktop::Desktop& d, desktop::DesktopCx&) { d.player->commands = base::Sender<player::PlayerCommand>(); });
    closed.set(SleepTimer::of_minutes(5));
    EXPECT_EQ(closed.f.d().status.error, "Playback: audio worker is unavailable");
}

TEST(SleepTimer, TheKeyCyclesThroughTheChoices) {
    Timer t;
    // Nothing loaded, or a finished episode: nothing happens.
    t.cycle();
    EXPECT_FALSE(t.sent());
    auto finished = seed::playing("e1", "Sky", 3600000);
    // An ended episode is still loaded, but no end lies ahead for a timer to wait for, so the key
    // is ignored without an error.
    finished.ended = true;
    t.f.publish(finished);
    t.f.poll();
    t.cycle();
    EXPECT_FALSE(t.sent());
    EXPECT_FALSE(t.f.d().status.error);

    // Without chapters: off, 5 … 60, end of episode, off.
    std::optional<SleepTimer> current;
    std::vector<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        // Each round reports the choice sent in the round before. Round 0 reports no timer and
        // gets 5 minutes, round 6 reports 60 minutes and gets the end of the episode, and round 7
        // reports that and gets Off.
        t.report(current);
        t.cycle();
        current = *t.sent();
        seen.push_back(current ? player::sleep_timer_label(*current) : "Off");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"5 minutes", "10 minutes", "15 minutes", "30 minutes", "45 minutes",
                                              "60 minutes", "End of episode", "Off"}));

    // With chapters known, end of chapter comes after 60 minutes; once they are no longer known
    // (another episode plays), end of chapter is not in the list and the next is 5 minutes.
    seed::deliver_chapters(t.f, "e1", seed::three_chapters());
    t.report(SleepTimer::of_minutes(60));
    t.cycle();
    EXPECT_EQ(t.sent(), std::optional<SleepTimer>(SleepTimer::end_of_chapter()));
    // The chapters were delivered for e1 and e3 plays now, so the reported choice has no place in
    // the list and the cycle starts over.
    t.report(SleepTimer::end_of_chapter(), "e3");
    t.cycle();
    EXPECT_EQ(t.sent(), std::optional<SleepTimer>(SleepTimer::of_minutes(5)));
}

TEST(SleepTimer, TheButtonOpensAndClosesItsMenuOnTheCurrentChoice) {
    Timer t;
    auto toggle = [&] {
        bool changed = false;
        t.f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) { changed = desktop::toggle_sleep_timer_menu(d, {10, 20}, cx); });
        return changed;
    };
    EXPECT_FALSE(toggle()) << "nothing loaded";
    EXPECT_FALSE(t.f.d().context_menu);

    t.report(SleepTimer::of_minutes(15));
    // The desktop has one context menu slot. A show's menu and an unanswered unsubscribe are put
    // in first, to see that the timer's menu replaces the one and drops the other.
    t.f.update([](desktop::Desktop& d, desktop::DesktopCx&) {
        d.context_menu = desktop::ContextMenuState{std::string("s"), {1, 1}, 0};
        d.pending_unsubscribe = "s";
    });
    EXPECT_TRUE(toggle());
    ASSERT_TRUE(t.f.d().context_menu);
    EXPECT_FALSE(t.f.d().context_menu->show) << "the show's menu gives way";
    EXPECT_EQ(t.f.d().context_menu->position, (ui::Point{10, 20}));
    EXPECT_EQ(t.f.d().context_menu->selected, 2u) << "15 minutes is the third row";
    EXPECT_FALSE(t.f.d().pending_unsubscribe);
    EXPECT_TRUE(toggle());
    EXPECT_FALSE(t.f.d().context_menu);

    // No choice in force: "Off" is the checked row, after the seven choices and the separator.
    t.report(std::nullopt);
    EXPECT_TRUE(toggle());
    // Rows 0 to 5 are the six lengths and row 6 the end of the episode, as no chapters are known;
    // row 7 is the separator, which makes Off row 8.
    EXPECT_EQ(t.f.d().context_menu->selected, 8u);
}
