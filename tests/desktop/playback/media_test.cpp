/*
 * Drives a Desktop through its test fixture and checks how player snapshots and media key actions
 * travel through it. A test seeds the database, starts the desktop, then publishes a snapshot or
 * sends a media action; the following poll takes it in, after which the test reads the Desktop
 * fields, the shared media state or the commands meant for the player. Seeding comes before the
 * start, so later SQL stands for writes the window has not read yet. The last test takes the
 * longer way round, through real calls on the session bus.
 */
#include "desktop/playback/media.hpp"

#include "core/store/playback.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/library/show_view.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

using desktop::Desktop;
using desktop::testing::DesktopFixture;
using player::MediaAction;
using K = player::PlayerCommand::Kind;
using namespace std::chrono_literals;

// Queue order is e1, e2, e3, while x is in the library but outside the queue, for cases that start
// from an unqueued episode. The settings row selects the queue policy, under which the skip
// actions walk through these entries.
constexpr const char* queued_three = R"sql(
    INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES ('s', 'https://s.example/feed', 'Show', '', '');
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, show_notes, summary, played, current) VALUES
      ('e1', 's', '1', 'One', 'https://s.example/1.mp3', '2024-01-01T00:00:00+00:00', '', '', 0, 1),
      ('e2', 's', '2', 'Two', 'https://s.example/2.mp3', '2024-01-02T00:00:00+00:00', '', '', 0, 1),
      ('e3', 's', '3', 'Three', 'https://s.example/3.mp3', '2024-01-03T00:00:00+00:00', '', '', 0, 1),
      ('x', 's', '4', 'Not queued', 'https://s.example/4.mp3', '2024-01-04T00:00:00+00:00', '', '', 0, 1);
    INSERT INTO queue_entries (id, episode_id, position) VALUES ('q1', 'e1', 0), ('q2', 'e2', 1), ('q3', 'e3', 2);
    INSERT INTO settings (key, value) VALUES ('media_key_policy', 'queue');
)sql";

// Builds on a default snapshot, so position, message, sleep timer and ended flag are back at their
// defaults on each call. Publishing a fresh one therefore also clears what an earlier snapshot
// carried, which the reload test uses to drop a status message. The length is ten minutes.
player::AudioSnapshot playing(const char* id, bool paused = false) {
    player::AudioSnapshot s;
    s.episode_id = id;
    s.title = id;
    s.duration_ms = 600000;
    s.paused = paused;
    return s;
}

// Gives the episode of the first Play command, or nullopt if none was sent. Reading
// player_commands() takes the commands out, so a second call sees just what was sent since, and
// commands of other kinds are lost here.
std::optional<std::string> played(DesktopFixture& f) {
    for (const auto& c : f.player_commands()) {
        if (c.kind == K::Play) return c.row->id;
    }
    return std::nullopt;
}

// The worker publishes a new position several times a second; the window redraws only when
// what it shows of it moves: the clock's second, a pixel of the seek bar, the chapter.
TEST(AudioState, APositionRedrawsTheWindowOnlyWhenWhatItShowsMoves) {
    DesktopFixture f;
    f.exec(queued_three);
    f.start();
    auto& d = f.d();
    auto now = playing("e1");
    now.duration_ms = 36'000'000; // ten hours: a pixel of the bar is more than a minute
    now.position_ms = 1000;
    f.publish(now);
    f.poll();
    // The pixel cases below need a bar with a known width, so the test stops here if there is
    // none.
    ASSERT_TRUE(*d.seek_bar) << "the player bar is laid out";
    // The boundary at 2500 ms lies inside a clock second: going from 2400 to 2600 changes the
    // chapter while the clock stays at two seconds.
    d.detail.chapters["e1"] = worker::ChapterList(std::vector<chapters::Chapter>{{0, "Intro"}, {2500, "Main"}});
    f.update([](Desktop&, desktop::DesktopCx& cx) { cx.notify(); });

    struct Step {
        const char* name;
        std::function<void(player::AudioSnapshot&)> change;
        bool redraws;
    };
    // The steps build on one another, as each changes the same snapshot, so their order matters.
    // Near the end the length drops from ten hours to 10,000 ms; moving from 2600 to 2900 is then
    // 3% of the bar, enough to redraw although the second and the chapter stay the same.
    const std::vector<Step> steps = {
        {"within the second", [](auto& s) { s.position_ms = 1400; }, false},
        {"the next second", [](auto& s) { s.position_ms = 2000; }, true},
        {"within it again", [](auto& s) { s.position_ms = 2400; }, false},
        {"into the next chapter within the second", [](auto& s) { s.position_ms = 2600; }, true},
        {"paused", [](auto& s) { s.paused = true; }, true},
        {"a sleep timer's countdown within its second", [](auto& s) {
             // The timer appears here for the first time, hence the redraw. Its countdown rounds
             // up to whole seconds: 59,400 ms still reads 1:00, and 59,000 ms is the first value
             // to read 0:59.
             s.sleep_timer.tag = player::SleepTimerState::Tag::CountingDown;
             s.sleep_timer.remaining_ms = 60'000;
         }, true},
        {"the countdown still shows 1:00", [](auto& s) { s.sleep_timer.remaining_ms = 59'400; }, false},
        {"the countdown shows 0:59", [](auto& s) { s.sleep_timer.remaining_ms = 59'000; }, true},
        {"a short episode: every pixel", [](auto& s) { s.duration_ms = 10'000; }, true},
        {"a few pixels on within the second", [](auto& s) { s.position_ms = 2900; }, true},
    };
    for (const auto& step : steps) {
        step.change(now);
        f.publish(now);
        // Counted after publishing and right before the poll, so the comparison below sees the
        // frames of this poll alone.
        const auto frames = f.frames();
        f.poll();
        EXPECT_EQ(f.frames() > frames, step.redraws) << step.name;
        EXPECT_EQ(d.audio, now) << step.name << ": the copy is current either way";
        // The media controls share this value across threads, so it is read under its mutex. The
        // lock ends with the loop body and is not held over the next poll.
        std::lock_guard lock(d.media_state->mutex);
        EXPECT_EQ(d.media_state->value.snapshot.position_ms, now.position_ms) << step.name << ": and so are the media controls";
    }
}

// Uses rows changed behind the window's back as a marker: the size of d.subscriptions stays as it
// was until a reload reads the table again.
TEST(AudioState, AnotherEpisodeReloadsThePositionDoesNot) {
    DesktopFixture f;
    f.exec(queued_three);
    f.start();
    auto& d = f.d();
    f.publish(playing("e1"));
    f.poll();
    ASSERT_EQ(d.audio.episode_id, "e1");

    f.exec("INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES ('n', 'https://n.example/f', 'New', '', '')");
    // Stands for a drag of the seek bar in progress. A new position of the same episode must leave
    // it alone, while a change of episode drops it, since the dragged place belongs to the old
    // one.
    d.seek_drag = 1000;
    auto moved = playing("e1");
    moved.position_ms = 5000;
    f.publish(moved);
    f.poll();
    EXPECT_EQ(d.audio.position_ms, 5000);
    EXPECT_EQ(d.subscriptions.size(), 1u) << "a new position alone reloads nothing";
    EXPECT_EQ(d.seek_drag, 1000u);

    f.publish(playing("e2"));
    f.poll();
    EXPECT_EQ(d.subscriptions.size(), 2u) << "another episode reloads the library";
    EXPECT_FALSE(d.seek_drag);

    // Losing the status of a failed duration save reloads; losing another status does not.
    auto with_status = playing("e2");
    with_status.message = "Save episode duration: disk full";
    f.publish(with_status);
    f.poll();
    // Deleted after the poll that took in the message, so the count can fall from 2 to 1 only
    // through the poll that sees the message gone.
    f.exec("DELETE FROM subscriptions WHERE id = 'n'");
    f.publish(playing("e2"));
    f.poll();
    EXPECT_EQ(d.subscriptions.size(), 1u);
}

// The player saves its place every second as it plays, with no read of the lists. Once it pauses
// or ends they are read again: Continue lists the episode paused half-way and its show page's
// row says how far it got, or a finished one leaves the queue. Shown while the episode plays,
// Continue reads them too.
TEST(AudioState, APauseAnEndOrContinueShownReadsWhatThePlayerSaved) {
    // One way of making the lists catch up with the database: position_ms is what gets saved
    // beforehand, and then() is the event that must cause the reload.
    struct Case {
        const char* name;
        std::int64_t position_ms;
        std::function<void(DesktopFixture&, player::AudioSnapshot&)> then;
        // Selects the additional writes of a finished episode and the checks that go with it; the
        // cases that leave it out stay half-way.
        bool ends = false;
    };
    const Case cases[] = {
        {"paused at 15 s", 15'135, [](DesktopFixture& f, auto& s) {
             s.paused = true;
             f.publish(s);
             f.poll();
         }},
        {"paused at 1:13", 73'710, [](DesktopFixture& f, auto& s) {
             s.paused = true;
             f.publish(s);
             f.poll();
         }},
        {"Continue shown while it plays", 28'000, [](DesktopFixture& f, auto&) { f.h().key("1"); }},
        {"ended", 600'000, [](DesktopFixture& f, auto& s) {
             s.paused = true;
             s.ended = true;
             f.publish(s);
             f.poll();
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopFixture f;
        f.exec(queued_three);
        // The seed gives no length, and the row text checked at the end speaks of minutes left. At
        // 73,710 ms, for example, 526,290 of the 600,000 ms remain.
        f.exec("UPDATE episodes SET duration_ms = 600000");
        f.start();
        auto& d = f.d();
        // Key presses go to the focused element, so without this the "1" key might not reach the
        // desktop's handler.
        f.h().window().focus(d.focus);
        auto now = playing("e1");
        f.publish(now);
        f.poll();
        ASSERT_TRUE(d.in_progress.empty());

        // What the audio worker writes on its own connection as it plays, and at the end.
        auto worker = Store::open(f.db_path);
        ASSERT_TRUE(worker) << worker.error().full();
        // Saved before the matching snapshot is published, as the window must find the position in
        // the database once it does reload.
        ASSERT_TRUE(store::start_playback_session(*worker, "e1", "session", c.position_ms, 1.0));
        if (c.ends) {
            ASSERT_TRUE(store::set_played(*worker, "e1", true));
            ASSERT_TRUE(worker->db().exec("DELETE FROM queue_entries WHERE episode_id = 'e1'"));
        }
        now.position_ms = c.position_ms;
        f.publish(now);
        f.poll();
        // Taken after the poll with the new position, so that the increase checked below comes
        // from then() and not from playing on.
        const auto reloads = d.reload_count;
        EXPECT_TRUE(d.in_progress.empty()) << "a saved position alone reads nothing";

        c.then(f, now);
        EXPECT_GT(d.reload_count, reloads);
        const store::EpisodeRow* row = d.episodes.find("e1");
        ASSERT_TRUE(row);
        EXPECT_EQ(row->position_ms, c.position_ms);
        // A finished episode is not in progress, so this case ends with its own checks and skips
        // those for Continue.
        if (c.ends) {
            EXPECT_TRUE(row->played);
            EXPECT_EQ(d.queue_ids, (std::vector<std::string>{"e2", "e3"})) << "the finished episode left the queue";
            continue;
        }
        EXPECT_EQ(d.in_progress.size(), 1u);
        // EXPECT_EQ above lets the test go on after a failure, and front() on an empty list would
        // be undefined.
        if (d.in_progress.empty()) continue;
        EXPECT_EQ(d.in_progress.front().id, "e1");
        f.h().key("1");
        EXPECT_TRUE(f.h().exists("e1")) << "Continue lists it";
        EXPECT_FALSE(f.h().exists("empty-state")) << f.h().text("empty-state");
        f.update([](Desktop& desk, desktop::DesktopCx& cx) { desktop::show_view(desk, desktop::View::Sources, std::string("s"), cx); });
        ASSERT_TRUE(f.h().exists("e1"));
        EXPECT_NE(f.h().text("e1").find("min left"), std::string::npos) << f.h().text("e1");
    }
}

// Skipping moves to the neighbour of the loaded episode in the queue and does not wrap: next from
// e3 and previous from e1 send no Play. With nothing loaded, or with x, which has no place in the
// queue, next starts at the head, e1.
TEST(MediaActions, QueuePolicySkipsThroughTheQueue) {
    struct Case {
        const char* name;
        std::optional<const char*> loaded;
        MediaAction::Kind action;
        std::optional<std::string> plays;
    } cases[] = {
        {"next with nothing loaded", std::nullopt, MediaAction::Kind::SkipForward, "e1"},
        {"next from the second", "e2", MediaAction::Kind::SkipForward, "e3"},
        {"next from the last", "e3", MediaAction::Kind::SkipForward, std::nullopt},
        {"next from an episode not queued", "x", MediaAction::Kind::SkipForward, "e1"},
        {"previous from the second", "e2", MediaAction::Kind::SkipBack, "e1"},
        {"previous from the first", "e1", MediaAction::Kind::SkipBack, std::nullopt},
    };
    for (const auto& c : cases) {
        DesktopFixture f;
        f.exec(queued_three);
        f.start();
        if (c.loaded) {
            f.publish(playing(*c.loaded));
            f.poll();
        }
        (void)f.player_commands();
        // The action is handled during the poll, not in this call. Earlier commands were drained
        // above, so a Play found afterwards comes from this action.
        f.media_action(MediaAction::of(c.action));
        f.poll();
        EXPECT_EQ(played(f), c.plays) << c.name;
    }
}

// Walks one desktop through idle, playing and paused. The test publishes each new state itself,
// because the decision depends on the snapshot last taken in and not on the command last sent.
TEST(MediaActions, PlayPauseAndStop) {
    DesktopFixture f;
    f.exec(queued_three);
    f.start();
    auto& d = f.d();

    // Play with nothing loaded starts the head of the queue.
    f.media_action(MediaAction::of(MediaAction::Kind::Play));
    f.poll();
    EXPECT_EQ(played(f), "e1");

    // Play while playing only claims playback here: nothing is sent to the player.
    f.publish(playing("e1"));
    f.poll();
    (void)f.player_commands();
    f.media_action(MediaAction::of(MediaAction::Kind::Play));
    f.poll();
    EXPECT_TRUE(f.player_commands().empty());

    // Stop pauses a playing episode, and does nothing while paused.
    f.media_action(MediaAction::of(MediaAction::Kind::Stop));
    f.poll();
    auto sent = f.player_commands();
    ASSERT_EQ(sent.size(), 1u);
    // Pausing and resuming share this one toggle, so the state has to be checked before sending: a
    // Stop that toggled while paused would start playback again.
    EXPECT_EQ(sent[0].kind, K::TogglePause);
    f.publish(playing("e1", true));
    f.poll();
    f.media_action(MediaAction::of(MediaAction::Kind::Stop));
    f.poll();
    EXPECT_TRUE(f.player_commands().empty());

    // Play while paused resumes.
    f.media_action(MediaAction::of(MediaAction::Kind::Play));
    f.poll();
    sent = f.player_commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, K::TogglePause);
    EXPECT_FALSE(d.status.error);
}

TEST(MediaState, OffersWhatPlaysNextAndEnablesTheButtonsByPolicy) {
    DesktopFixture f;
    f.exec(queued_three);
    f.exec("UPDATE episodes SET duration_ms = 1800000 WHERE id = 'e1'");
    f.start();
    auto& d = f.d();
    // Copies the value under the lock and releases it on return, so the checks work on a stable
    // copy and the desktop can publish again meanwhile.
    auto published = [&] {
        std::lock_guard lock(d.media_state->mutex);
        return d.media_state->value;
    };
    // Called directly, as no snapshot has been published that would bring the state up to date in
    // a poll.
    desktop::publish_media_state(d);
    auto idle = published();
    ASSERT_TRUE(idle.idle_episode);
    EXPECT_EQ(idle.idle_episode->id, "e1") << "the head of the queue with nothing in progress";
    EXPECT_EQ(idle.idle_episode->show_title, "Show");
    EXPECT_EQ(idle.idle_episode->duration_ms, std::optional<std::uint64_t>(1'800'000)) << "the length it offers";
    EXPECT_EQ(idle.next_enabled, true);
    EXPECT_EQ(idle.previous_enabled, false);

    // Next is off for e3 alone, which has no later entry; x keeps it on because next from there
    // goes to the head of the queue.
    struct Case {
        const char* loaded;
        bool next;
    } cases[] = {{"e2", true}, {"e3", false}, {"x", true}};
    for (const auto& c : cases) {
        f.publish(playing(c.loaded));
        f.poll();
        auto state = published();
        EXPECT_FALSE(state.idle_episode) << c.loaded;
        EXPECT_EQ(state.show_title, "Show") << c.loaded;
        EXPECT_EQ(state.next_enabled, c.next) << c.loaded;
        EXPECT_EQ(state.previous_enabled, true) << c.loaded;
    }

    // With the skip policy both follow whether an episode is ready.
    d.media_key_policy = store::MediaKeyPolicy::Skip;
    desktop::publish_media_state(d);
    // The episode still loaded is x, from the last round of the loop.
    EXPECT_EQ(published().next_enabled, true);
    EXPECT_EQ(published().previous_enabled, true);
}

// Runs a shell command and returns its output with stderr mixed in, so a failed bus call shows its
// error text in the result. The deleter pclose waits for the command to end before run() returns.
// If the pipe can't be opened, the result is empty.
std::string run(const std::string& cmd) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((cmd + " 2>&1").c_str(), "r"), pclose);
    if (!pipe) return out;
    std::array<char, 512> buf;
    while (fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
    return out;
}

// Polls the root view (and lets real time pass for the media-controls thread) until the player
// gets a command, at most three seconds.
std::vector<player::PlayerCommand> commands_within(DesktopFixture& f) {
    for (int i = 0; i < 150; ++i) {
        f.poll();
        auto sent = f.player_commands();
        // Returns the first batch that is not empty; what is sent after that waits for the next
        // read.
        if (!sent.empty()) return sent;
        std::this_thread::sleep_for(20ms);
    }
    return {};
}

TEST(MediaKeys, ThroughTheSessionBusToThePlayer) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    DesktopFixture f;
    f.exec(queued_three);
    // The process id keeps test processes running side by side from claiming the same bus name.
    // The prefix is the one MPRIS requires of players.
    const std::string name = "org.mpris.MediaPlayer2.orbelwick.desktop" + std::to_string(getpid());
    // Set before start(), after which the media controls are expected to exist.
    f.media_bus_name = name;
    f.start();
    ASSERT_TRUE(f.d().media_controls);
    const std::string base = "gdbus call --session --dest " + name + " --object-path /org/mpris/MediaPlayer2 ";
    // What the controls show once the root view has published it.
    auto can_go_next = [&](const char* want) {
        // Asks again after each poll, since the controls take up new state on their own thread.
        // The last answer is returned even if it never matched, so the caller's own check fails
        // and not this loop.
        std::string out;
        for (int i = 0; i < 100; ++i) {
            f.poll();
            out = run(base + "--method org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2.Player CanGoNext");
            if (out.find(want) != std::string::npos) break;
            std::this_thread::sleep_for(30ms);
        }
        return out;
    };

    // The play/pause key with nothing loaded plays the head of the queue.
    std::vector<player::PlayerCommand> sent;
    // A call made before the name is on the bus fails and leaves no command, so the key is sent
    // again. The loop stops at the first command, which keeps a further PlayPause from following a
    // successful one.
    for (int i = 0; i < 50 && sent.empty(); ++i) {
        run(base + "--method org.mpris.MediaPlayer2.Player.PlayPause"); // until the controls are on the bus
        sent = commands_within(f);
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, K::Play);
    EXPECT_EQ(sent[0].row->id, "e1");

    // While the first queue entry plays Next is on; with the last one it is off.
    f.publish(playing("e1"));
    EXPECT_NE(can_go_next("true").find("true"), std::string::npos);
    f.publish(playing("e3"));
    EXPECT_NE(can_go_next("false").find("false"), std::string::npos);

    // Previous plays the entry before.
    run(base + "--method org.mpris.MediaPlayer2.Player.Previous");
    // The snapshot published last has e3 loaded, so the entry before it is e2.
    sent = commands_within(f);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, K::Play);
    EXPECT_EQ(sent[0].row->id, "e2");

    // A seek from the controls goes to the player as it is.
    run(base + "--method org.mpris.MediaPlayer2.Player.Seek -- 15000000");
    // MPRIS gives seek offsets in microseconds, the player command in seconds: 15,000,000 becomes
    // 15.0.
    sent = commands_within(f);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, K::SeekBy);
    EXPECT_DOUBLE_EQ(sent[0].seconds, 15.0);
}

} // namespace
