/*
 * Drives the player worker step by step against a scripted engine and a test library, then checks
 * the commands sent to the engine, the snapshot and the stored checkpoints. Most tests build a
 * Fixture, add an episode, send a PlayerCommand, move the test clock with advance and let pass run
 * the loop; the tick tests call player::tick directly. Engine readings and settings are put in
 * place before the command or pass that uses them, so the order of these calls is part of each
 * case. Engine times are in seconds, while stored and snapshot positions are in milliseconds.
 * Chapter and pause analysis jobs are answered by hand, which lets a test deliver results late,
 * out of order or not at all.
 */
#include "player/worker.hpp"

#include "base/numeric.hpp"
#include "core/store/playback.hpp"
#include "core/store/settings.hpp"
#include "worker_fixture.hpp"

#include <gtest/gtest.h>

using player::PlayerCommand;
using player::SleepTimer;
using worker_test::Fixture;
using K = PlayerCommand::Kind;

namespace {
// The start option comes last in both forms of the command, with four arguments or five, so this
// works whether or not an index is present.
std::string loadfile_start(const std::vector<std::string>& command) { return command.back(); }

// An absent value goes in as absent, so the show then has no skip of its own. The helper must
// return void, because ASSERT_TRUE leaves the function with a bare return.
void set_show(Fixture& f, std::optional<std::uint32_t> intro, std::optional<std::uint32_t> outro) {
    store::SubscriptionSettings settings;
    settings.skip_intro_seconds = intro;
    settings.skip_outro_seconds = outro;
    ASSERT_TRUE(store::set_subscription_settings(f.state.db(), "show", settings));
}
} // namespace

TEST(WorkerLoading, LoadfileFormFollowsTheLibrary) {
    // The flag decides whether an index, here -1, stands between the mode and the options.
    // Milliseconds become seconds, 1500 giving 1.5, and a start of zero is still written out.
    EXPECT_EQ(player::loadfile_command("/a.mp3", 1500, false),
              (std::vector<std::string>{"loadfile", "/a.mp3", "replace", "start=1.5"}));
    EXPECT_EQ(player::loadfile_command("/a.mp3", 0, true),
              (std::vector<std::string>{"loadfile", "/a.mp3", "replace", "-1", "start=0"}));
}

// A chosen position goes before the checkpoint, the played mark and the intro skip, and is capped
// at the episode's 600 s. Without one, a played episode, or a checkpoint at or past the end,
// starts at the intro or at zero. Otherwise the later of checkpoint and adopted position counts:
// 90000 against 20000 gives 90, and 10000 against 20000 gives 20.
TEST(WorkerLoading, StartPosition) {
    struct Case {
        const char* name;
        bool played;
        std::optional<std::int64_t> stored;
        std::optional<std::int64_t> adopt;
        std::optional<std::uint32_t> intro;
        std::string start;
        std::optional<std::int64_t> chosen = std::nullopt; // played from a chapter, a cue or a time in the notes
    } cases[] = {
        {"fresh", false, std::nullopt, std::nullopt, std::nullopt, "start=0"},
        {"stored checkpoint", false, 61500, std::nullopt, std::nullopt, "start=61.5"},
        {"played starts over", true, 61500, std::nullopt, std::nullopt, "start=0"},
        {"played starts at the intro", true, 61500, std::nullopt, 30, "start=30"},
        {"adoption behind the checkpoint", false, 90000, 20000, std::nullopt, "start=90"},
        {"adoption ahead of the checkpoint", false, 10000, 20000, std::nullopt, "start=20"},
        {"chosen before the checkpoint", false, 90000, std::nullopt, std::nullopt, "start=20", 20000},
        {"chosen in a played episode, no intro skip", true, 61500, std::nullopt, 30, "start=5", 5000},
        {"chosen past the end", false, std::nullopt, std::nullopt, std::nullopt, "start=600", 900000},
        {"stored past the end starts over", false, 900000, std::nullopt, std::nullopt, "start=0"},
        {"stored at the end starts over", false, 600000, std::nullopt, std::nullopt, "start=0"},
        {"stored past the end starts at the intro", false, 900000, std::nullopt, 30, "start=30"},
        {"stored just before the end", false, 599000, std::nullopt, std::nullopt, "start=599"},
    };
    for (const auto& c : cases) {
        Fixture f;
        set_show(f, c.intro, std::nullopt);
        auto row = f.add_episode("e1");
        if (c.stored) {
            ASSERT_TRUE(store::start_playback_session(f.state.db(), "e1", "old", *c.stored, 1.0));
        }
        if (c.played) {
            ASSERT_TRUE(store::set_played(f.state.db(), "e1", true));
        }
        // Adoption is looked at first, so a row that set both values would leave its chosen
        // position unused.
        if (c.adopt)
            f.command(PlayerCommand::adopt(row, *c.adopt, 1.5));
        else if (c.chosen)
            f.command(PlayerCommand::play_from(row, *c.chosen));
        else
            f.command(PlayerCommand::play(row));
        auto loads = f.engine->named("loadfile");
        ASSERT_EQ(loads.size(), 1u) << c.name << " " << f.state.snapshot.message.value_or("");
        EXPECT_EQ(loadfile_start(loads[0]), c.start) << c.name;
        EXPECT_EQ(loads[0].size(), 4u) << "this library takes no index";
        // The engine has not reported the file open yet, so the snapshot still says loading, while
        // paused is already false.
        EXPECT_TRUE(f.state.snapshot.loading) << c.name;
        EXPECT_FALSE(f.state.snapshot.paused) << c.name;
    }
}

// With no duration in the feed the worker can't tell at load time whether the skips fit, so it
// loads at zero and seeks later. The two skips add up to 40 s: a 600 s file is longer and gets the
// seek, a 40 s file is not, and an unknown length counts as not long enough.
TEST(WorkerLoading, IntroWaitsForTheEngineDuration) {
    struct Case {
        const char* name;
        const char* duration;
        bool seeks;
    } cases[] = {{"long enough", "600", true}, {"too short", "40", false}, {"unknown", nullptr, false}};
    for (const auto& c : cases) {
        Fixture f;
        set_show(f, 30, 10);
        auto row = f.add_episode("e1", std::nullopt);
        f.command(PlayerCommand::play(row));
        EXPECT_EQ(loadfile_start(f.engine->named("loadfile").at(0)), "start=0") << c.name;
        // The property has to be there before the loaded event, since that is when the worker
        // decides. A null leaves it unset, as for a file whose length the engine can't tell.
        if (c.duration) f.engine->properties["duration"] = c.duration;
        f.engine->loaded();
        f.pass();
        auto seeks = f.engine->named("seek");
        EXPECT_EQ(seeks.size(), c.seeks ? 1u : 0u) << c.name;
        if (c.seeks) {
            EXPECT_EQ(seeks[0], (std::vector<std::string>{"seek", "30", "absolute+exact"}));
            EXPECT_EQ(f.state.snapshot.seek_count, 1u);
        }
    }
}

// Intro and outro together take 80 s. In a 60 s file the outro would begin at 20 s, so a position
// of 25 would already be inside it, yet the episode plays whole. In a 600 s file it begins at 560
// s: 561 ends the episode and 500 does not.
TEST(WorkerLoading, OutroRuleAppliesOnceTheEngineKnowsTheDuration) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> feed_duration;
        const char* engine_duration;
        const char* position;
        bool skipped;
    } cases[] = {
        {"known and short: whole episode", 60000, "60", "25", false},
        {"unknown and short: whole episode", std::nullopt, "60", "25", false},
        {"unknown and long: outro skipped", std::nullopt, "600", "561", true},
        {"known and long: outro skipped", 600000, "600", "561", true},
        {"long, before the outro", std::nullopt, "600", "500", false},
    };
    for (const auto& c : cases) {
        Fixture f;
        set_show(f, 40, 40);
        auto row = f.add_episode("e1", c.feed_duration);
        f.engine->properties["duration"] = c.engine_duration;
        f.play_loaded(row);
        // Just a feed duration can bring the intro into the load itself: 600000 is above 80000 and
        // gives start=40. With none, the command goes out with start=0 even though the engine will
        // later report 600 s.
        EXPECT_EQ(loadfile_start(f.engine->named("loadfile").at(0)),
                  c.feed_duration && *c.feed_duration > 80000 ? "start=40" : "start=0")
            << c.name << ": the intro is skipped only when the episode is longer than both";
        f.engine->time_pos(std::stod(c.position));
        f.advance(3100); // past the intro seek's settling time
        f.pass();
        EXPECT_EQ(f.state.snapshot.ended, c.skipped) << c.name;
        // One stop is there even when nothing is skipped, so the skipped outro shows up as the
        // second.
        EXPECT_EQ(f.engine->named("stop").size(), c.skipped ? 2u : 1u) << c.name;
    }
}

// Playing the same episode again first saves where it was, but not from a pause, where the
// position was saved when the pause began. A second save could overwrite a newer checkpoint from
// another session.
TEST(WorkerLoading, ReloadingSavesOnlyWhilePlaying) {
    Fixture f;
    auto row = f.add_episode("e1");
    f.play_loaded(row);
    f.engine->time_pos(42);
    // With no seek left to settle, the engine's 42 s can count as the true position and isn't held
    // back as a stale reading.
    f.state.last_seek.reset();
    f.command(PlayerCommand::play(row));
    EXPECT_EQ(f.checkpoint("e1"), 42000);
    f.engine->loaded();
    f.pass();
    f.engine->time_pos(50);
    f.command(PlayerCommand::of(K::Pause));
    EXPECT_EQ(f.checkpoint("e1"), 50000);
    // Puts another session's position in place of the 50000 just saved, so that an unwanted save
    // on reload would be seen.
    ASSERT_TRUE(store::start_playback_session(f.state.db(), "e1", "other", 7000, 1.0));
    f.command(PlayerCommand::play(row));
    EXPECT_EQ(f.checkpoint("e1"), 7000) << "a paused episode is not saved again on reload";
}

// The loaded event is never given, so both toggles arrive during the load. They must change just
// the engine's pause property; a toggle taken as a request to start would send a second loadfile,
// as it rightly does for a staged episode.
TEST(WorkerCommands, SpaceWhileLoadingPausesInsteadOfReloading) {
    Fixture f;
    auto row = f.add_episode("e1");
    f.command(PlayerCommand::play(row));
    f.pass();
    ASSERT_TRUE(f.state.snapshot.loading);
    f.command(PlayerCommand::of(K::TogglePause));
    EXPECT_EQ(f.engine->named("loadfile").size(), 1u);
    EXPECT_TRUE(f.state.snapshot.paused);
    EXPECT_EQ(f.engine->last_set("pause"), "yes");
    f.command(PlayerCommand::of(K::TogglePause));
    EXPECT_EQ(f.engine->named("loadfile").size(), 1u);
    EXPECT_FALSE(f.state.snapshot.paused);
    EXPECT_EQ(f.engine->last_set("pause"), "no");
}

// After 500 ms there is no checkpoint at all, which also shows that loading writes none. The next
// 600 ms bring the total to 1100, past the one-second interval.
TEST(WorkerCommands, CheckpointEverySecondWhilePlaying) {
    Fixture f;
    auto row = f.add_episode("e1");
    f.play_loaded(row);
    f.engine->time_pos(3);
    f.advance(500);
    f.pass();
    EXPECT_EQ(f.checkpoint("e1"), std::nullopt);
    f.advance(600);
    f.pass();
    EXPECT_EQ(f.checkpoint("e1"), 3000);
}

// Relative seeks take seconds and absolute ones milliseconds. From 10 s, going back 15 would give
// -5 and is held at 0, while going forward 10000 s stops at the 600 s length. The checkpoint must
// follow at once, since no pass runs between the command and the checks.
TEST(WorkerCommands, SeekClampsToTheEpisode) {
    struct Case {
        const char* name;
        PlayerCommand command;
        std::int64_t position;
    } cases[] = {
        {"back past the start", PlayerCommand::seek_by(-15), 0},
        {"forward", PlayerCommand::seek_by(30), 40000},
        {"past the end", PlayerCommand::seek_by(10000), 600000},
        {"to a negative position", PlayerCommand::seek_to(-5), 0},
        {"to beyond the end", PlayerCommand::seek_to(900000), 600000},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto row = f.add_episode("e1");
        f.play_loaded(row);
        f.engine->time_pos(10);
        f.pass();
        f.command(c.command);
        EXPECT_EQ(f.state.snapshot.position_ms, c.position) << c.name;
        EXPECT_EQ(f.checkpoint("e1"), c.position) << c.name;
    }
}

// The multiplier is set by hand to place playback inside a sped-up pause. The seek may land in
// speech, so the speed has to drop back at once and can't wait for the next tick.
TEST(WorkerCommands, SeekInsideAShortenedPauseRestoresTheBaseSpeed) {
    Fixture f;
    auto row = f.add_episode("e1");
    f.play_loaded(row);
    f.state.speed_multiplier = 2.5;
    f.command(PlayerCommand::seek_by(30));
    EXPECT_EQ(f.state.speed_multiplier, 1.0);
    ASSERT_GE(f.engine->sets.size(), 1u);
    EXPECT_EQ(f.engine->last_set("speed"), "1");
    EXPECT_TRUE(f.state.last_seek.has_value()) << "shortening waits for the tick to accept a position";
}

// The request for 10 is held at 3, and the engine, the snapshot and the stored setting must agree
// on the held value. Going from 1 to 3 is a speed-up, so it also starts a lag probe.
TEST(WorkerCommands, SetSpeedStoresTheGlobalSetting) {
    Fixture f;
    auto row = f.add_episode("e1");
    f.play_loaded(row);
    f.command(PlayerCommand::set_speed(10));
    EXPECT_EQ(f.engine->last_set("speed"), "3");
    EXPECT_EQ(f.state.snapshot.speed, 3.0);
    EXPECT_EQ(*store::playback_speed(f.state.db()), 3.0);
    EXPECT_TRUE(f.state.lag_probe.has_value());
}

// The two ways to pause differ: TogglePause keeps the timer and halts its countdown, while Pause
// turns it off, even when playback is already paused. Five minutes less the first 60 s leave
// 240000 ms.
TEST(WorkerSleepTimer, PauseTurnsItOffToggleKeepsItAndCountdownWaits) {
    Fixture f;
    auto row = f.add_episode("e1");
    f.play_loaded(row);
    f.command(PlayerCommand::set_sleep_timer(SleepTimer::of_minutes(5)));
    f.advance(60000);
    f.pass();
    EXPECT_EQ(f.state.snapshot.sleep_timer.tag, player::SleepTimerState::Tag::CountingDown);
    EXPECT_EQ(f.state.snapshot.sleep_timer.remaining_ms, 240000u);
    f.command(PlayerCommand::of(K::TogglePause));
    // This pass comes before the clock moves, so the worker has seen the pause before the 100 s go
    // by and none of them are taken off.
    f.pass();
    f.advance(100000);
    f.pass();
    EXPECT_EQ(f.state.snapshot.sleep_timer.remaining_ms, 240000u) << "no countdown while paused";
    f.command(PlayerCommand::of(K::Pause));
    f.pass();
    EXPECT_EQ(f.state.snapshot.sleep_timer.tag, player::SleepTimerState::Tag::Off);
}

// Follows one timer through a fade, an extension by the listener, a second fade that runs out, and
// a new start after a short pause.
TEST(WorkerSleepTimer, FadeExtendsFiresAndRearms) {
    Fixture f;
    auto row = f.add_episode("e1");
    f.play_loaded(row);
    f.engine->time_pos(100);
    f.command(PlayerCommand::set_sleep_timer(SleepTimer::of_minutes(5)));
    // Leaves 5 s of the 300, where the volume is down to half. The loop then wakes every 50 ms so
    // that the volume falls in small steps.
    f.advance(295000);
    f.pass();
    EXPECT_EQ(f.state.sleep_fade, player::SleepFade::Fading);
    EXPECT_EQ(f.engine->last_set("volume"), "50.0");
    EXPECT_EQ(player::worker_wait(f.state), std::chrono::milliseconds(50));

    // During a fade the toggle means that someone is still listening. The timer's full five
    // minutes are added to the 5 s left, giving 305000 ms, and the volume returns to full.
    f.command(PlayerCommand::of(K::TogglePause));
    EXPECT_FALSE(f.state.snapshot.paused) << "the extension does not pause";
    EXPECT_EQ(f.engine->last_set("volume"), "100.0");
    f.pass();
    EXPECT_EQ(f.state.snapshot.sleep_timer.remaining_ms, 305000u);

    // Takes 296 s off the 305, leaving 9 s, which is within the fade. The engine is put at 200 s
    // before the pass so that the fade is recorded as beginning there.
    f.advance(296000);
    f.engine->time_pos(200);
    f.pass();
    ASSERT_EQ(f.state.sleep_fade, player::SleepFade::Fading);
    // The engine plays on for the last 9 s of the fade. When the timer fires, the position goes
    // back from 209 to 200 s, so nothing heard at falling volume is lost.
    f.engine->time_pos(209);
    f.advance(9000);
    f.pass();
    EXPECT_EQ(f.state.sleep_fade, player::SleepFade::Off);
    EXPECT_TRUE(f.state.snapshot.paused);
    EXPECT_EQ(f.state.snapshot.position_ms, 200000) << "rewound to where the fade began";
    EXPECT_EQ(f.checkpoint("e1"), 200000);

    // A minute is within the two minutes during which resuming starts the timer again, with its
    // original five minutes and not what was left of it.
    f.advance(60000);
    f.pass();
    f.command(PlayerCommand::of(K::TogglePause));
    f.pass();
    EXPECT_EQ(f.state.snapshot.sleep_timer.tag, player::SleepTimerState::Tag::CountingDown);
    EXPECT_EQ(f.state.snapshot.sleep_timer.timer, SleepTimer::of_minutes(5));
}

TEST(WorkerSleepTimer, NoRearmAfterTwoMinutes) {
    Fixture f;
    auto row = f.add_episode("e1");
    f.play_loaded(row);
    f.command(PlayerCommand::set_sleep_timer(SleepTimer::of_minutes(5)));
    // The whole countdown goes by in one step, with no pass during the fade, and the timer must
    // still fire.
    f.advance(300000);
    f.pass();
    ASSERT_TRUE(f.state.snapshot.paused);
    // One second over two minutes, so resuming counts as new listening and leaves the timer off.
    f.advance(121000);
    f.pass();
    f.command(PlayerCommand::of(K::TogglePause));
    f.pass();
    EXPECT_EQ(f.state.snapshot.sleep_timer.tag, player::SleepTimerState::Tag::Off);
}

// Without a chapter start after the current position the timer stays set but has no target. With
// one, it pauses there and puts the position exactly on the chapter start.
TEST(WorkerSleepTimer, EndOfChapter) {
    Fixture f;
    auto row = f.add_episode("e1");
    f.play_loaded(row);
    f.engine->time_pos(100);
    f.pass();
    f.command(PlayerCommand::set_sleep_timer(SleepTimer::end_of_chapter()));
    EXPECT_FALSE(f.state.sleep_kind.found) << "no later chapter: nothing fires before the end";
    f.advance(1000000);
    f.pass();
    EXPECT_FALSE(f.state.snapshot.paused);

    // The starts are deliberately out of order. From 100 s the target must be the nearest later
    // one, 120000, and not the first later one in the list.
    f.chapters = {0, 300000, 120000};
    f.command(PlayerCommand::set_sleep_timer(SleepTimer::end_of_chapter()));
    f.pass(); // the chapter starts arrive
    EXPECT_EQ(f.state.sleep_kind.target_ms, 120000);
    // The engine is already half a second into the next chapter when the worker looks, and the
    // stored position goes back to 120000.
    f.engine->time_pos(120.5);
    f.advance(150);
    f.pass();
    EXPECT_TRUE(f.state.snapshot.paused);
    EXPECT_EQ(f.state.snapshot.position_ms, 120000);
}

TEST(WorkerSleepTimer, ChaptersLoadOffTheLoop) {
    // A chapters server that takes its time holds nothing up: the loop pauses and saves while
    // the load runs, and the timer aims at the chapter end once the answer arrives.
    Fixture f;
    // Jobs now stay in chapter_jobs until the test answers them, which keeps the load open while
    // other commands are handled.
    f.hold_chapters = true;
    auto row = f.add_episode("e1");
    f.play_loaded(row);
    f.engine->time_pos(100);
    f.pass();
    f.command(PlayerCommand::set_sleep_timer(SleepTimer::end_of_chapter()));
    ASSERT_EQ(f.chapter_jobs.size(), 1u);
    EXPECT_EQ(f.chapter_jobs[0].episode_id, "e1");
    EXPECT_FALSE(f.state.sleep_kind.found);

    f.command(PlayerCommand::of(K::Pause));
    EXPECT_TRUE(f.state.snapshot.paused);
    EXPECT_EQ(f.checkpoint("e1"), 100000);
    f.command(PlayerCommand::set_sleep_timer(SleepTimer::end_of_chapter()));
    ASSERT_EQ(f.chapter_jobs.size(), 2u) << "choosing the timer again asks again";

    // The newer request is answered first. Both 150000 and 110000 lie after the current 100 s, so
    // either could serve as a target, and 150000 shows that the answer to the latest request is
    // the one used.
    f.chapter_jobs[1].results.send({"e1", std::vector<std::int64_t>{0, 150000}});
    f.chapter_jobs[0].results.send({"e1", std::vector<std::int64_t>{0, 110000}}); // late, dropped
    f.pass();
    EXPECT_TRUE(f.state.sleep_kind.found);
    EXPECT_EQ(f.state.sleep_kind.target_ms, 150000);
    f.pass();
    EXPECT_EQ(f.chapter_jobs.size(), 2u) << "the starts are kept for the episode";
}

// Whatever goes wrong with the load, the timer stays armed without a target, so playback isn't cut
// short by a guess.
TEST(WorkerSleepTimer, ChapterLoadsThatFailOrComeLate) {
    struct Case {
        const char* name;
        bool spawn_fails;
        std::optional<std::string> answer_for; // the episode the answer is about; none: an error
    };
    const Case cases[] = {
        {"no thread for the load", true, std::nullopt},
        {"the load fails", false, std::nullopt},
        {"an answer about another episode", false, std::string("e0")},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.hold_chapters = true;
        if (c.spawn_fails)
            f.state.spawn_chapter_job = [](player::ChapterJob) -> Result<void> { return base::fail("no thread"); };
        auto row = f.add_episode("e1");
        f.play_loaded(row);
        f.command(PlayerCommand::set_sleep_timer(SleepTimer::end_of_chapter()));
        if (!c.spawn_fails) {
            ASSERT_EQ(f.chapter_jobs.size(), 1u) << c.name;
            // The start at 5000 lies ahead of the position, so it would become the target if the
            // worker took the answer without comparing episode ids.
            if (c.answer_for)
                f.chapter_jobs[0].results.send({*c.answer_for, std::vector<std::int64_t>{0, 5000}});
            else
                f.chapter_jobs[0].results.send({"e1", base::fail("chapters server answered 500")});
        }
        f.pass();
        EXPECT_FALSE(f.state.sleep_kind.found) << c.name;
        EXPECT_EQ(f.state.snapshot.sleep_timer.tag, player::SleepTimerState::Tag::Armed) << c.name;
        // A failed load counts as an answer, so starts holds a value even though no target was
        // found. An answer about another episode is dropped, and starts stays empty.
        EXPECT_EQ(f.state.chapters.starts.has_value(), !c.answer_for) << c.name;
    }
}

// The end of the file marks the episode played, then picks what follows. An end-of-chapter timer
// treats this end as its chapter end and stops there, while a minutes timer carries over to the
// next episode.
TEST(WorkerEnd, NextEpisodeAndSleepTimerStop) {
    struct Case {
        const char* name;
        bool queue_current;
        std::optional<SleepTimer> timer;
        std::optional<std::string> next;
    } cases[] = {
        {"queued: the follower plays", true, std::nullopt, "e3"},
        {"not queued: the queue head plays", false, std::nullopt, "e2"},
        {"end-of-chapter timer stops", true, SleepTimer::end_of_chapter(), std::nullopt},
        {"minutes timer goes on", true, SleepTimer::of_minutes(30), "e3"},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto row = f.add_episode("e1");
        f.add_episode("e2");
        f.add_episode("e3");
        // Added first so that the queue reads e2, e1, e3 when the current episode is in it. The
        // follower of e1 is then e3, which differs from the head e2 and tells the two rules apart.
        ASSERT_TRUE(queue::add(f.state.db(), "e2"));
        if (c.queue_current) {
            ASSERT_TRUE(queue::add(f.state.db(), "e1"));
        }
        ASSERT_TRUE(queue::add(f.state.db(), "e3"));
        f.play_loaded(row);
        if (c.timer) f.command(PlayerCommand::set_sleep_timer(*c.timer));
        f.engine->end_file(player::end_reason_eof);
        f.pass();
        EXPECT_TRUE(*store::is_played(f.state.db(), "e1")) << c.name;
        // No engine position was given, so this is the episode's full length and not the last
        // reading.
        EXPECT_EQ(f.checkpoint("e1"), 600000) << c.name;
        if (c.next) {
            EXPECT_EQ(f.state.snapshot.episode_id, c.next) << c.name;
            EXPECT_TRUE(f.state.snapshot.loading) << c.name;
        } else {
            EXPECT_TRUE(f.state.snapshot.ended) << c.name;
            EXPECT_TRUE(f.state.snapshot.stopped_by_sleep_timer) << c.name;
        }
    }
}

// The window may show another library than the one the worker plays from; the snapshot names
// the show and artwork of the row it plays, the one it was given and the one it goes on to.
TEST(WorkerLoading, TheSnapshotNamesTheShowAndArtworkOfTheRowItPlays) {
    Fixture f;
    auto row = f.add_episode("e1");
    f.add_episode("e2");
    ASSERT_TRUE(queue::add(f.state.db(), "e1"));
    ASSERT_TRUE(queue::add(f.state.db(), "e2"));
    // Set on the row in memory and not in the library, so the next episode, whose row is read from
    // the library, has no artwork to show.
    row.artwork_path = std::filesystem::path("/cache/artwork/show.png");
    f.play_loaded(row);
    EXPECT_EQ(f.state.snapshot.show_title, "Show");
    EXPECT_EQ(f.state.snapshot.artwork_path, std::optional<std::filesystem::path>("/cache/artwork/show.png"));

    f.engine->end_file(player::end_reason_eof);
    f.pass();
    ASSERT_EQ(f.state.snapshot.episode_id, "e2");
    EXPECT_EQ(f.state.snapshot.show_title, "Show") << "the next episode's row, from the worker's library";
    EXPECT_FALSE(f.state.snapshot.artwork_path) << "none cached there";
}

TEST(WorkerEvents, AStartPastTheEndOfTheFileStartsOverOnce) {
    Fixture f;
    // The feed gives no duration; the position was saved against a longer file.
    auto row = f.add_episode("e1", std::nullopt);
    // With no duration known, the worker can't see that 1800 s is past the end, so the start goes
    // to the engine unchecked, unlike the same case in StartPosition.
    ASSERT_TRUE(store::start_playback_session(f.state.db(), "e1", "old", 1800000, 1.0));
    f.command(PlayerCommand::play(row));
    ASSERT_EQ(f.engine->named("loadfile").size(), 1u);
    EXPECT_EQ(loadfile_start(f.engine->named("loadfile")[0]), "start=1800");
    // The load failed with a start above zero, so the worker tries once more from the beginning
    // and reports nothing. Tying the retry to a nonzero start is what keeps it from repeating
    // without end.
    f.engine->end_file(player::end_reason_error, player::error_nothing_to_play);
    f.pass();
    auto loads = f.engine->named("loadfile");
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loadfile_start(loads[1]), "start=0");
    // gtest evaluates the streamed part just when the check fails, so the optional is read when it
    // does hold a message.
    EXPECT_FALSE(f.state.snapshot.message) << *f.state.snapshot.message;
    EXPECT_TRUE(f.state.snapshot.loading);
    EXPECT_FALSE(f.state.snapshot.paused);
    EXPECT_EQ(f.state.snapshot.position_ms, 0);

    // From the beginning there is nothing to try again: the failure is reported.
    f.engine->end_file(player::end_reason_error, player::error_nothing_to_play);
    f.pass();
    EXPECT_EQ(f.engine->named("loadfile").size(), 2u);
    ASSERT_TRUE(f.state.snapshot.message);
    EXPECT_TRUE(f.state.snapshot.message->starts_with("Could not play this episode: ")) << *f.state.snapshot.message;
    EXPECT_TRUE(f.state.snapshot.paused);
}

// A missing output device is kept apart from other failures: the worker remembers it and loads the
// episode again by itself once the list of devices differs. The list has to be set before the
// failure, since later ones are compared with it.
TEST(WorkerEvents, DeviceFailureReloadsWhenTheDeviceListChanges) {
    Fixture f;
    f.engine->watch = true;
    f.state.watch_devices = true;
    f.engine->properties["audio-device-list"] = "[]";
    auto row = f.add_episode("e1");
    f.command(PlayerCommand::play(row));
    f.engine->end_file(player::end_reason_error, player::error_ao_init_failed);
    f.pass();
    EXPECT_EQ(f.state.snapshot.message, "No audio output device");
    EXPECT_TRUE(f.state.device_failed);
    f.engine->events.push_back({player::EngineEvent::Kind::PropertyChange, 0, 0, 1});
    f.pass();
    EXPECT_EQ(f.engine->named("loadfile").size(), 1u) << "same list: no reload";
    f.engine->properties["audio-device-list"] = "[{\"name\":\"speakers\"}]";
    f.engine->events.push_back({player::EngineEvent::Kind::PropertyChange, 0, 0, 1});
    f.pass();
    EXPECT_EQ(f.engine->named("loadfile").size(), 2u);
    EXPECT_TRUE(f.state.snapshot.loading);

    // A different error gets the general message with the engine's own text, not the one about the
    // output device.
    f.engine->end_file(player::end_reason_error, -13);
    f.pass();
    EXPECT_EQ(f.state.snapshot.message, "Could not play this episode: error -13");
}

// A synced selection is shown before it is played: position and speed come from the other session,
// playback is paused and checkpoints are held. The first toggle loads the episode at 123 s and
// lifts the hold.
TEST(WorkerSync, StagesTheSyncedSelectionOnTheFirstPass) {
    Fixture f;
    auto row = f.add_episode("e1");
    f.selection = player::Selection{row, player::SyncedSession{"dev", "s", 9, 1, 123000, 1.5}};
    f.pass();
    const auto& s = f.state.snapshot;
    EXPECT_EQ(s.episode_id, "e1");
    EXPECT_EQ(s.position_ms, 123000);
    EXPECT_EQ(s.speed, 1.5);
    EXPECT_TRUE(s.hold_checkpoints);
    EXPECT_TRUE(s.paused);
    EXPECT_EQ(f.engine->named("loadfile").size(), 0u) << "staging loads nothing";
    f.command(PlayerCommand::of(K::TogglePause));
    auto loads = f.engine->named("loadfile");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loadfile_start(loads[0]), "start=123");
    EXPECT_FALSE(f.state.snapshot.hold_checkpoints);
}

// A refresh request is remembered until playback is paused and no command has come for a while.
// The first call is the one made at start-up, so the request has been met when the count reaches
// 2.
TEST(WorkerSync, RefreshWaitsForPauseAndQuiet) {
    Fixture f;
    auto row = f.add_episode("e1");
    f.pass();
    ASSERT_EQ(f.selection_calls, 1);
    f.play_loaded(row);
    f.command(PlayerCommand::of(K::Refresh));
    f.advance(16000);
    f.pass();
    EXPECT_EQ(f.selection_calls, 1) << "playing: waits";
    f.command(PlayerCommand::of(K::TogglePause));
    f.pass();
    EXPECT_EQ(f.selection_calls, 1) << "a command just came in";
    f.advance(5000);
    f.pass();
    EXPECT_EQ(f.selection_calls, 2);
}

// A newer position from another device is taken over by a seek, without a reload, and just in the
// first 15 s. Later than that, the jump would pull the listener away from what is being heard.
TEST(WorkerSync, AdoptsANewerPositionOnlyEarlyInPlayback) {
    struct Case {
        const char* name;
        std::int64_t after_ms;
        bool adopted;
    } cases[] = {{"within 15 s", 10000, true}, {"after 15 s", 16000, false}};
    for (const auto& c : cases) {
        Fixture f;
        auto row = f.add_episode("e1");
        // Lets the start-up selection run while nothing is loaded, so that it can't mix with the
        // refresh under test.
        f.pass();
        f.play_loaded(row);
        f.advance(c.after_ms);
        f.newer_session = player::SyncedSession{"dev", "s", 8, 1, 250000, 1.0};
        f.command(PlayerCommand::of(K::Refresh));
        f.pass();
        EXPECT_EQ(f.state.snapshot.position_ms == 250000, c.adopted) << c.name;
        EXPECT_EQ(f.engine->named("seek").size(), c.adopted ? 1u : 0u) << c.name;
    }
}

// At 5 s the refresh falls within the time in which an ordinary start would adopt 250000. The
// start was picked by the listener, so it stays.
TEST(WorkerSync, AChosenStartIsNotReplacedByAnotherDevicesPosition) {
    Fixture f;
    auto row = f.add_episode("e1");
    f.pass();
    f.command(PlayerCommand::play_from(row, 42000));
    f.engine->loaded();
    f.pass();
    f.advance(5000);
    f.newer_session = player::SyncedSession{"dev", "s", 8, 1, 250000, 1.0};
    f.command(PlayerCommand::of(K::Refresh));
    f.pass();
    EXPECT_NE(f.state.snapshot.position_ms, 250000);
    EXPECT_TRUE(f.engine->named("seek").empty());
}

// After a seek the engine may still report the old place. A reading is refused while it lies too
// far from the target, with the limit between 700 and 800 ms, but after 3 s it is accepted anyway,
// so a seek that landed elsewhere can't freeze the position.
TEST(WorkerTick, StalePositionsAfterASeekAreIgnored) {
    struct Case {
        const char* name;
        double reading;
        std::int64_t after_ms;
        bool accepted;
    } cases[] = {
        {"800 ms away", 40.8, 1000, false},
        {"700 ms away", 40.7, 1000, true},
        {"800 ms away after 3 s", 40.8, 3100, true},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto row = f.add_episode("e1");
        f.play_loaded(row);
        f.command(PlayerCommand::seek_to(40000));
        f.engine->time_pos(c.reading);
        f.advance(c.after_ms);
        player::tick(f.state);
        EXPECT_EQ(f.state.snapshot.position_ms != 40000, c.accepted) << c.name;
    }
}

// Measures how long a speed-up takes to show in the engine's position. The probe must end in each
// row, but a lag of 0.01 s or 2.5 s is thrown away as implausible.
TEST(WorkerTick, LagSamples) {
    struct Case {
        const char* name;
        double lag; // how long the reported position stands still at a speed-up
        bool kept;
    } cases[] = {{"typical", 0.3, true}, {"none", 0.01, false}, {"too large", 2.5, false}};
    for (const auto& c : cases) {
        Fixture f;
        auto row = f.add_episode("e1");
        f.play_loaded(row);
        f.state.lag_probe = player::SpeedLagProbe{{}, 1.0, 2.0, 10.0, 0};
        player::tick(f.state);
        for (int step = 1; step <= 40; ++step) {
            double t = step * 0.1;
            // The position stands still for the lag and then runs at double speed. With a lag of
            // 0.3, one second gives 11.4 where an immediate change would give 12.0, and the
            // missing 0.6 at speed 2 is the lag of 0.3.
            double reading = 10.0 + std::max(0.0, t - c.lag) * 2.0;
            f.engine->time_pos(reading);
            f.advance(100);
            player::tick(f.state);
            if (!f.state.lag_probe) break;
        }
        EXPECT_FALSE(f.state.lag_probe.has_value()) << c.name;
        EXPECT_EQ(f.state.lag_samples.size(), c.kept ? 1u : 0u) << c.name;
    }
}

// A finished probe adds the median of its samples, not each one: 0.4, 0.1 and 0.3 add 0.3. The
// history keeps five values, so adding 0.25 to a full one removes 0.1 from the front.
TEST(WorkerTick, ProbeMediansOutsideTheLimitsAreDropped) {
    struct Case {
        const char* name;
        std::vector<double> samples;
        std::deque<double> before;
        std::deque<double> after;
    } cases[] = {
        {"0.01 s", {0.01}, {}, {}},
        {"2.5 s", {2.5}, {}, {}},
        {"median of three", {0.4, 0.1, 0.3}, {}, {0.3}},
        {"a sixth pushes out the oldest", {0.25}, {0.1, 0.2, 0.3, 0.4, 0.5}, {0.2, 0.3, 0.4, 0.5, 0.25}},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto row = f.add_episode("e1");
        f.play_loaded(row);
        f.state.lag_samples = c.before;
        f.state.lag_probe = player::SpeedLagProbe{c.samples, 1.0, 2.0, 0, 3.5};
        f.engine->time_pos(5); // past the prediction: the probe ends
        player::tick(f.state);
        EXPECT_FALSE(f.state.lag_probe.has_value()) << c.name;
        EXPECT_EQ(f.state.lag_samples, c.after) << c.name;
    }
}

// The feed gave no duration, so the engine's 61.25 s is stored with the episode as 61250 ms and is
// known the next time it is loaded.
TEST(WorkerTick, MeasuredDurationIsStored) {
    Fixture f;
    auto row = f.add_episode("e1", std::nullopt);
    f.engine->properties["duration"] = "61.25";
    f.play_loaded(row);
    auto stored = f.state.db().db().query_one<std::optional<std::int64_t>>(
        "SELECT measured_duration_ms FROM episodes WHERE id = 'e1'");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, 61250);
    EXPECT_EQ(f.state.snapshot.duration_ms, 61250u);
}

TEST(WorkerShortening, FactorAndWindowEdges) {
    using player::SilenceInterval;
    std::vector<SilenceInterval> one_second{{10, 11}};
    std::vector<SilenceInterval> three_seconds{{10, 13}};
    // The window opens at 10.3, and 2.55 is the distance from there to 12.85, shortly before the
    // pause ends at 13. Less 0.2 and 0.72 this leaves 1.63 s, and spread over the lag of 0.6 that
    // is a factor of about 2.72.
    const double w = (2.55 - 0.2 - 0.72) / 0.6;
    // The return to normal speed is sent early, because the engine needs the lag to follow and
    // covers 1.63 s at the raised factor meanwhile. That puts it at 12.65 - 1.63 = 11.02.
    const double back = 12.85 - 0.2 - w * 0.6;
    struct Case {
        const char* name;
        const std::vector<SilenceInterval>* list;
        double u;
        double factor;
    } cases[] = {
        {"1 s pause is left alone", &one_second, 10.5, 1.0},
        {"before the window", &three_seconds, 10.2, 1.0},
        {"inside the window", &three_seconds, 10.3, w},
        {"just before the return", &three_seconds, back - 0.01, w},
        {"after the return", &three_seconds, back + 0.01, 1.0},
        {"past the pause", &three_seconds, 14, 1.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(player::shortening_factor(*c.list, c.u, 0.6), c.factor, 1e-9) << c.name;
    // From before the pause the next edge is the opening at 10.3, and from inside the window it is
    // the return at 11.02. A pause too short to be sped up has no edges.
    EXPECT_NEAR(*player::next_window_edge(three_seconds, 5, 0.6), 10.3, 1e-9);
    EXPECT_NEAR(*player::next_window_edge(three_seconds, 11, 0.6), back, 1e-9);
    EXPECT_FALSE(player::next_window_edge(one_second, 5, 0.6));

    struct Lag {
        std::deque<double> samples;
        double lag;
    } lags[] = {{{}, 0.6}, {{0.05}, 0.2}, {{0.1, 0.4}, 0.45}, {{1.9}, 1.0}};
    // With no samples the lag is taken as 0.6. Samples of 0.1 and 0.4 give 0.45, slightly above
    // the larger one, while 0.05 is raised to 0.2 and 1.9 is cut to 1.0.
    for (const auto& l : lags) EXPECT_NEAR(player::effective_lag(l.samples), l.lag, 1e-12);
}

// Analysis needs a finished download, so the media file and its ready row are in place before the
// episode is loaded.
TEST(WorkerShortening, SpeedsUpInsideAPauseAndWakesAtTheEdges) {
    Fixture f;
    ASSERT_TRUE(store::write_bool_setting(f.state.db(), "shorten_pauses", true));
    auto row = f.add_episode("e1");
    auto media = f.dir / "e1.mp3";
    test_support::write_file(media, std::string(4096, 'x'));
    f.exec("INSERT INTO downloads (episode_id, status, local_path) VALUES ('e1', 'ready', ?1)", media.string());
    f.play_loaded(row);
    ASSERT_EQ(f.jobs.size(), 1u);
    EXPECT_EQ(f.state.snapshot.pause_analysis.kind, player::PauseAnalysisStatus::Kind::Analysing);
    f.jobs[0].results.send(player::AnalysisResult{f.jobs[0].key, std::vector<player::SilenceInterval>{{10, 13}}, {}});
    f.engine->time_pos(5);
    f.advance(100);
    f.pass();
    EXPECT_EQ(f.state.snapshot.pause_analysis.kind, player::PauseAnalysisStatus::Kind::Ready);
    EXPECT_EQ(f.state.speed_multiplier, 1.0);
    EXPECT_EQ(player::worker_wait(f.state), std::chrono::milliseconds(150));
    // The window opens at 10.3, now 50 ms away, so the wait shrinks from 150 to 50 ms; a full wait
    // would pass the edge and start the speed-up late.
    f.engine->time_pos(10.25);
    f.advance(150);
    f.pass();
    EXPECT_EQ(player::worker_wait(f.state), std::chrono::milliseconds(50));
    // Inside the window. No lag has been measured, so 0.6 applies and the multiplier is the 2.72
    // worked out in FactorAndWindowEdges.
    f.engine->time_pos(10.4);
    f.advance(50);
    f.pass();
    EXPECT_GT(f.state.speed_multiplier, 2.7);
    EXPECT_EQ(f.engine->last_set("speed"), base::format_double(f.state.speed_multiplier));

    // Turning shortening off and on again reuses the cached intervals.
    ASSERT_TRUE(store::write_bool_setting(f.state.db(), "shorten_pauses", false));
    f.command(PlayerCommand::of(K::ReloadAudioSettings));
    EXPECT_EQ(f.state.speed_multiplier, 1.0);
    ASSERT_TRUE(store::write_bool_setting(f.state.db(), "shorten_pauses", true));
    f.command(PlayerCommand::of(K::ReloadAudioSettings));
    // Still the one job from the first load: the second switch-on finds the intervals under the
    // same key.
    EXPECT_EQ(f.jobs.size(), 1u);
    EXPECT_EQ(f.state.analysis.kind, player::PauseAnalysisState::Kind::Ready);
}

// Moving to another episode cancels the running analysis, but its answer may already be on the
// way. It must not change the state of e2, which has no download, yet it is kept for the next time
// e1 plays.
TEST(WorkerShortening, LateResultIsCachedOnly) {
    Fixture f;
    ASSERT_TRUE(store::write_bool_setting(f.state.db(), "shorten_pauses", true));
    auto row = f.add_episode("e1");
    auto other = f.add_episode("e2");
    auto media = f.dir / "e1.mp3";
    test_support::write_file(media, std::string(4096, 'x'));
    f.exec("INSERT INTO downloads (episode_id, status, local_path) VALUES ('e1', 'ready', ?1)", media.string());
    f.play_loaded(row);
    ASSERT_EQ(f.jobs.size(), 1u);
    f.play_loaded(other);
    EXPECT_TRUE(f.jobs[0].cancel->load());
    EXPECT_EQ(f.state.analysis.kind, player::PauseAnalysisState::Kind::WaitingForDownload);
    // A result without any pauses is a valid answer and takes a place in the cache too.
    f.jobs[0].results.send(player::AnalysisResult{f.jobs[0].key, std::vector<player::SilenceInterval>{}, {}});
    f.pass();
    EXPECT_EQ(f.state.analysis.kind, player::PauseAnalysisState::Kind::WaitingForDownload);
    EXPECT_EQ(f.state.analysis_cache.size(), 1u);
}

TEST(WorkerLoop, ClosedCommandChannelEndsTheWorkerSavingOnlyWhilePlaying) {
    for (bool playing : {true, false}) {
        Fixture f;
        auto row = f.add_episode("e1");
        f.play_loaded(row);
        f.engine->time_pos(12);
        if (!playing) f.command(PlayerCommand::of(K::Pause));
        // Written after the pause has saved 12000, so the paused row shows whether the worker
        // saves again on its way out. While playing, its own 12000 has to replace this 3000.
        ASSERT_TRUE(store::start_playback_session(f.state.db(), "e1", "other", 3000, 1.0));
        auto [tx, rx] = base::make_channel<PlayerCommand>();
        { auto gone = std::move(tx); }
        player::SharedSnapshot shared;
        // Runs on the test's own thread and returns because the sender was destroyed above; a loop
        // that missed the closed channel would hang here.
        player::run_worker(f.state, rx, shared);
        EXPECT_EQ(f.checkpoint("e1"), playing ? 12000 : 3000) << (playing ? "playing" : "paused");
        EXPECT_EQ(shared.value.episode_id, "e1");
    }
}

// Counts how often the filter chain is sent, since setting it again unchanged would be needless
// work for the engine. Neither a second settings reload nor a new load of the episode may add to
// the count.
TEST(WorkerFilters, SpeechLevellingChainIsSentOnlyWhenItChanges) {
    Fixture f;
    auto row = f.add_episode("e1");
    auto sent = [&] {
        int n = 0;
        for (const auto& [name, value] : f.engine->sets) n += name == "af";
        return n;
    };
    f.play_loaded(row);
    EXPECT_EQ(sent(), 0) << "the empty chain is already in force";
    ASSERT_TRUE(store::write_bool_setting(f.state.db(), "level_speech", true));
    f.command(PlayerCommand::of(K::ReloadAudioSettings));
    EXPECT_EQ(f.engine->last_set("af"), std::string(player::level_speech_chain));
    f.command(PlayerCommand::of(K::ReloadAudioSettings));
    f.command(PlayerCommand::play(row));
    EXPECT_EQ(sent(), 1);
    store::SubscriptionSettings show;
    // The show's own false wins over the global true. The chain has to be emptied by sending an
    // empty one, as the engine would otherwise keep the old filters.
    show.level_speech = false;
    ASSERT_TRUE(store::set_subscription_settings(f.state.db(), "show", show));
    f.command(PlayerCommand::of(K::ReloadAudioSettings));
    EXPECT_EQ(f.engine->last_set("af"), "");
    EXPECT_EQ(sent(), 2);
}

// Replay differs from playing a played episode, which would start over. It takes away the played
// mark and stores 42 s under a new session first, so the load that follows finds that position and
// starts there.
TEST(WorkerCommands, ReplayPlaysTheEndedEpisodeAgainFromThere) {
    struct Case {
        const char* name;
        bool ended;
    } cases[] = {
        {"ended: unplayed, the position kept, played from there", true},
        {"still playing: nothing", false},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto row = f.add_episode("e1");
        f.play_loaded(row);
        if (c.ended) {
            f.engine->end_file(player::end_reason_eof);
            f.pass();
            ASSERT_TRUE(f.state.snapshot.ended) << c.name;
            ASSERT_TRUE(*store::is_played(f.state.db(), "e1")) << c.name;
        }
        const auto loads = f.engine->named("loadfile").size();
        f.command(PlayerCommand::replay(42000, 1.5));
        EXPECT_FALSE(f.state.snapshot.message) << *f.state.snapshot.message;
        // Replay is ignored while the episode has not ended: nothing is loaded again and 42000
        // isn't written over the running session's position.
        if (!c.ended) {
            EXPECT_EQ(f.engine->named("loadfile").size(), loads) << c.name;
            EXPECT_NE(f.checkpoint("e1"), 42000) << c.name;
            continue;
        }
        EXPECT_FALSE(*store::is_played(f.state.db(), "e1")) << c.name;
        EXPECT_EQ(*f.state.db().db().query_one<std::string>(
                      "SELECT session_id FROM playback_checkpoints WHERE episode_id = 'e1'"),
                  "seek-replay")
            << c.name;
        ASSERT_EQ(f.engine->named("loadfile").size(), loads + 1) << c.name;
        EXPECT_EQ(loadfile_start(f.engine->named("loadfile").back()), "start=42") << c.name;
        EXPECT_EQ(f.state.snapshot.episode_id, "e1") << c.name;
        EXPECT_FALSE(f.state.snapshot.ended) << c.name;
    }
}
