/*
 * Checks the sleep timer's rules as plain function calls, with no worker or clock: which minutes
 * are accepted, how a timer is labelled, which choice follows which, and how a timer is stored and
 * loaded. The clamping of playback rates is checked here too.
 */
#include "player/media_action.hpp"
#include "player/sleep_timer.hpp"

#include <gtest/gtest.h>

#include <cmath>

using player::SleepTimer;

TEST(SleepTimer, AcceptedMinutes) {
    // Goes through the neighbours of each accepted value, so 14 and 16 are refused as well as 0
    // and 64.
    for (std::uint32_t m = 0; m <= 64; ++m) {
        bool expected = m == 5 || m == 10 || m == 15 || m == 30 || m == 45 || m == 60;
        EXPECT_EQ(player::is_accepted_minutes(m), expected) << m;
    }
    EXPECT_FALSE(player::is_accepted_minutes(1000));
}

TEST(SleepTimer, LabelsAndCycle) {
    EXPECT_EQ(player::sleep_timer_label(SleepTimer::of_minutes(15)), "15 minutes");
    EXPECT_EQ(player::sleep_timer_label(SleepTimer::end_of_episode()), "End of episode");
    EXPECT_EQ(player::sleep_timer_label(SleepTimer::end_of_chapter()), "End of chapter");

    using Opt = std::optional<SleepTimer>;
    struct Case {
        const char* name;
        Opt current;
        // Decides whether the cycle includes the end of a chapter. A timer that has no place in
        // the cycle, such as 7 minutes, starts over at five.
        bool chapters;
        Opt next;
    } cases[] = {
        {"off gives five minutes", std::nullopt, false, SleepTimer::of_minutes(5)},
        {"five gives ten", SleepTimer::of_minutes(5), false, SleepTimer::of_minutes(10)},
        {"sixty with chapters", SleepTimer::of_minutes(60), true, SleepTimer::end_of_chapter()},
        {"sixty without chapters", SleepTimer::of_minutes(60), false, SleepTimer::end_of_episode()},
        {"end of chapter then episode", SleepTimer::end_of_chapter(), true, SleepTimer::end_of_episode()},
        {"end of episode gives off", SleepTimer::end_of_episode(), true, std::nullopt},
        {"chapter timer without chapters", SleepTimer::end_of_chapter(), false, SleepTimer::of_minutes(5)},
        {"unusual minutes", SleepTimer::of_minutes(7), false, SleepTimer::of_minutes(5)},
    };
    for (const auto& c : cases) EXPECT_EQ(player::next_sleep_timer(c.current, c.chapters), c.next) << c.name;

    // Mode -1 stands for no timer, and loading it gives an empty optional again.
    EXPECT_EQ(player::store_sleep_timer(std::nullopt).mode, -1);
    EXPECT_EQ(player::load_sleep_timer(player::store_sleep_timer(SleepTimer::of_minutes(30))), SleepTimer::of_minutes(30));
    EXPECT_EQ(player::load_sleep_timer({-1, 0}), std::nullopt);
}

TEST(MediaAction, RateClamping) {
    EXPECT_EQ(player::clamp_rate(NAN), 1.0);
    // Infinity is treated like NaN and gives normal speed, not the upper limit of 3.0.
    EXPECT_EQ(player::clamp_rate(INFINITY), 1.0);
    EXPECT_EQ(player::clamp_rate(0.25), 0.5);
    EXPECT_EQ(player::clamp_rate(10), 3.0);
    EXPECT_EQ(player::clamp_rate(1.5), 1.5);
}
