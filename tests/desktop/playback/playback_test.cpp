/*
 * Calls the desktop's playback functions directly, without keys or a published snapshot, and
 * checks what they do to the shown audio state, the store and the player. Most tests put an
 * episode into d.audio by hand, empty the command queue, run one operation inside an update and
 * read the commands it sent. Since no player answers, a changed d.audio shows what the window
 * assumes ahead of the player. The later tests add a second library, the sync gate, a missing
 * audio engine and the compact layout.
 */
#include "desktop/playback/playback.hpp"

#include "core/libraries/libraries.hpp"
#include "core/store/playback.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/sync/library_actions.hpp"

#include <gtest/gtest.h>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::PaneFocus;
using desktop::View;
using desktop::testing::DesktopFixture;
using K = player::PlayerCommand::Kind;

// Nothing is queued, played or in progress here; tests add such rows themselves before start(), so
// each shows the state it depends on.
constexpr const char* library = R"sql(
    INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES ('s', 'https://s.example/feed', 'Show', '', '');
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, show_notes, summary, played, current) VALUES
      ('e1', 's', '1', 'One', 'https://s.example/1.mp3', '2024-01-01T00:00:00+00:00', '', '', 0, 1),
      ('e2', 's', '2', 'Two', 'https://s.example/2.mp3', '2024-01-02T00:00:00+00:00', '', '', 0, 1),
      ('e3', 's', '3', 'Three', 'https://s.example/3.mp3', '2024-01-03T00:00:00+00:00', '', '', 0, 1);
)sql";

// Lets a test call a desktop function with the context it needs. The operation is captured by
// reference, which holds because it has run by the time update() returns and the test reads the
// results.
template <class F>
void run(DesktopFixture& f, F op) {
    f.update([&](Desktop& d, DesktopCx& cx) { op(d, cx); });
}

// The loaded episode as the worker would publish it.
void loaded(Desktop& d, const char* id, std::uint64_t duration_ms = 600000) {
    // Writes the fields straight into the desktop's copy, so no poll is needed. Other fields, such
    // as speed and ended, keep their values. The position of 100,000 ms is the base from which the
    // seek tests work out their differences.
    d.audio.episode_id = id;
    d.audio.duration_ms = duration_ms;
    d.audio.position_ms = 100000;
    d.audio.paused = false;
}

// Steps go through 1.0, 1.25, 1.5 and 2.0 and wrap at both ends. A speed between two steps moves
// to the neighbour in the chosen direction, 1.2 to 1.25, but one very close to a step counts as
// being on it: 1.24 is taken as 1.25 and goes on to 1.5. Speeds outside the range enter at an end,
// so 0.75 goes up to 1.0 or round to 2.0.
TEST(Playback, SpeedSteps) {
    struct Case {
        double from;
        bool faster;
        double to;
    } cases[] = {
        {1.0, true, 1.25}, {1.25, true, 1.5}, {1.5, true, 2.0}, {2.0, true, 1.0}, {1.0, false, 2.0},
        {1.2, true, 1.25}, {1.24, true, 1.5}, {1.3, false, 1.25}, {0.75, true, 1.0}, {0.75, false, 2.0},
        {2.5, true, 1.0},  {2.5, false, 2.0},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop::next_speed_step(c.from, c.faster), c.to) << c.from << " " << c.faster;
}

TEST(Playback, TwoQuickSpeedStepsGoTwoStepsBeforeThePlayerAnswers) {
    DesktopFixture f;
    f.exec(library);
    f.start();
    loaded(f.d(), "e1");
    f.d().audio.speed = 1.0;
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::step_speed(d, true, cx); });
    // The next step is worked out from this shown speed. If it waited for the player, two quick
    // presses would both send 1.25.
    EXPECT_EQ(f.d().audio.speed, 1.25) << "the bar shows the new speed at once";
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::step_speed(d, true, cx); });
    auto sent = f.player_commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].kind, K::SetSpeed);
    EXPECT_EQ(sent[0].speed, 1.25);
    EXPECT_EQ(sent[1].speed, 1.5) << "the second press steps on from the first";

    // Nothing loaded: the command goes, the shown speed waits for the player.
    f.d().audio = {};
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::step_speed(d, true, cx); });
    // The reset snapshot has the default speed of 1.0, and the step must not change it while no
    // episode is loaded.
    EXPECT_EQ(f.d().audio.speed, 1.0);
}

TEST(Playback, SeekSendsTheDifferenceClampedToTheEpisode) {
    DesktopFixture f;
    f.exec(library);
    f.start();
    auto& d = f.d();
    // Set by hand without a length, as loaded() would fill one in. The target can't be clamped to
    // an unknown end.
    d.audio.episode_id = "e1";
    d.audio.position_ms = 100000;
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::seek_to(d, 5000, cx); });
    EXPECT_TRUE(f.player_commands().empty()) << "nothing before the length is known";

    struct Case {
        std::int64_t target;
        std::int64_t lands;
    } cases[] = {{-5000, 0}, {700000, 600000}, {130000, 130000}};
    // The target is clamped first and then sent as a difference from 100,000 ms: -5000 lands at 0
    // and sends -100 s, 700,000 lands at 600,000 and sends +500 s, and 130,000 sends +30 s.
    for (const auto& c : cases) {
        // Seeking moves the shown position, so it is put back to 100,000 ms before each case;
        // otherwise the next difference would start from the previous landing place.
        loaded(d, "e1");
        run(f, [&](Desktop& d, DesktopCx& cx) { desktop::seek_to(d, c.target, cx); });
        EXPECT_EQ(d.audio.position_ms, c.lands) << "the bar jumps at once";
        auto sent = f.player_commands();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].kind, K::SeekBy);
        EXPECT_DOUBLE_EQ(sent[0].seconds, (c.lands - 100000) / 1000.0);
    }
}

TEST(Playback, SeekingInAnEndedEpisodePlaysItAgainFromThere) {
    struct Case {
        const char* name;
        const char* seed;
    } cases[] = {
        {"a library of its own", ""},
        // Marking unplayed after the position was written would drop it with the generation.
        {"a synced library", "UPDATE subscriptions SET sync_id = 'https://s.example/feed';"
                             "INSERT INTO sync_meta (key, value) VALUES ('device_id', 'D');"},
    };
    for (const auto& c : cases) {
        DesktopFixture f;
        f.exec(library);
        // Starts out as played, so the check further down can see the replay clear the mark.
        f.exec("UPDATE episodes SET played = 1 WHERE id = 'e2'");
        f.exec(c.seed);
        f.start();
        auto& d = f.d();
        loaded(d, "e2");
        d.audio.ended = true;
        d.audio.speed = 7.0; // clamped to 3 for the session
        (void)f.player_commands();
        // An ended episode has nothing to seek in, so the target is stored as the checkpoint of a
        // new session and the episode is sent as a Play, not as a SeekBy.
        run(f, [](Desktop& d, DesktopCx& cx) { desktop::seek_to(d, 42000, cx); });
        auto session =
            d.store.db().query_optional<std::string>("SELECT session_id FROM playback_checkpoints WHERE episode_id = 'e2'");
        // The outer optional tells whether the query worked out with a result, the inner one
        // whether the row is there; both must hold before the value is read.
        ASSERT_TRUE(session && *session) << c.name;
        EXPECT_EQ(**session, "seek-replay") << c.name;
        EXPECT_EQ(store::checkpoint_position(d.store, "e2").value(), 42000) << c.name;
        EXPECT_FALSE(store::is_played(d.store, "e2").value()) << c.name;
        auto sent = f.player_commands();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].kind, K::Play) << c.name;
        EXPECT_EQ(sent[0].row->id, "e2") << c.name;
    }
}

TEST(Playback, SeekingInAnEndedEpisodeOfAnotherLibraryHasTheAudioWorkerPlayItAgain) {
    namespace fs = std::filesystem;
    DesktopFixture f;
    f.exec(library);
    auto registry = *libraries::load_registry(f.db_path);
    const auto other = *libraries::create_library(registry, "Other");
    f.start();
    auto& d = f.d();
    // Copied before the switch, because open_library changes d.library_id while the audio worker
    // stays with the first library.
    const std::string playing_from = d.library_id;
    d.player_library_id = playing_from;
    // The episode went on playing from the first library after the window switched to the other.
    loaded(d, "e2");
    f.update([&](Desktop& desk, DesktopCx& cx) { desktop::open_library(desk, other.id, cx); });
    ASSERT_EQ(d.library_id, other.id);
    ASSERT_EQ(d.player_library_id, playing_from);
    d.audio.ended = true;
    d.audio.speed = 7.0; // clamped to 3 for the session
    (void)f.player_commands();
    // A database opened by the window now would be made again.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(f.db_path.string() + suffix);

    run(f, [](Desktop& d, DesktopCx& cx) { desktop::seek_to(d, 42000, cx); });
    // The replay must leave the database to the worker that plays from it. Had the window opened
    // it to store the checkpoint itself, as it does for its own library, the file would be back.
    EXPECT_FALSE(fs::exists(f.db_path)) << "the window opened the library the worker plays from";
    EXPECT_EQ(d.player_library_id, playing_from) << "the audio worker stays with its library";
    // The error text is read only if the check fails, so an empty optional is not dereferenced
    // here.
    EXPECT_FALSE(d.status.error) << *d.status.error;
    auto sent = f.player_commands();
    ASSERT_EQ(sent.size(), 1u);
    // Replay carries the position and the speed with it, since the window has stored neither. The
    // speed of 7.0 arrives as 3.0.
    EXPECT_EQ(sent[0].kind, K::Replay);
    EXPECT_EQ(sent[0].position_ms, 42000);
    EXPECT_EQ(sent[0].speed, 3.0);
}

// An episode in progress goes before the head of the queue. The first case seeds both, e1 with a
// checkpoint and e3 in the queue, so that it fails if the order is turned round.
TEST(Playback, SpaceWithNothingLoadedStartsWhatComesNext) {
    struct Case {
        const char* name;
        const char* seed;
        std::optional<std::string> plays;
    } cases[] = {
        {"the newest episode in progress",
         "INSERT INTO playback_checkpoints (episode_id, session_id, position_ms, updated_at) VALUES ('e1', 's', 5000, '2024-05-01T00:00:00.000Z');"
         "INSERT INTO queue_entries (id, episode_id, position) VALUES ('q', 'e3', 0);",
         "e1"},
        {"else the head of the queue", "INSERT INTO queue_entries (id, episode_id, position) VALUES ('q', 'e3', 0);", "e3"},
        {"else nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        DesktopFixture f;
        f.exec(library);
        f.exec(c.seed);
        f.start();
        (void)f.player_commands();
        run(f, [](Desktop& d, DesktopCx& cx) { desktop::toggle_pause(d, cx); });
        auto sent = f.player_commands();
        // With neither a checkpoint nor a queue entry, toggling must send no command at all, not
        // even a pause toggle.
        if (!c.plays) {
            EXPECT_TRUE(sent.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].kind, K::Play) << c.name;
        EXPECT_EQ(sent[0].row->id, *c.plays) << c.name;
    }
}

TEST(Playback, PlayingFromAChosenPosition) {
    DesktopFixture f;
    f.exec(library);
    // A stored position that differs from the chosen one: if e2 started from its checkpoint, the
    // command would not carry 20,000.
    f.exec("INSERT INTO playback_checkpoints (episode_id, session_id, position_ms, updated_at) VALUES ('e2', 's', 90000, '2024-05-01T00:00:00.000Z');");
    f.start();
    auto& d = f.d();

    // The playing, unfinished episode only seeks.
    loaded(d, "e1");
    (void)f.player_commands();
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::play_from_position(d, "e1", 130000, cx); });
    auto sent = f.player_commands();
    ASSERT_EQ(sent.size(), 1u);
    // The loaded episode stands at 100,000 ms and is not ended, so going to 130,000 needs no new
    // Play.
    EXPECT_EQ(sent[0].kind, K::SeekBy);

    // Another episode starts at the chosen position, not at its stored one.
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::play_from_position(d, "e2", 20000, cx); });
    sent = f.player_commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, K::Play);
    EXPECT_EQ(sent[0].row->id, "e2");
    EXPECT_EQ(sent[0].start_ms, 20000);

    // A negative position is the start; an episode not in the library is ignored.
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::play_from_position(d, "e3", -500, cx); });
    sent = f.player_commands();
    ASSERT_EQ(sent.size(), 1u);
    // The -500 is raised to 0 before it is sent.
    EXPECT_EQ(sent[0].start_ms, 0);
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::play_from_position(d, "gone", 1000, cx); });
    EXPECT_TRUE(f.player_commands().empty());
    EXPECT_FALSE(d.status.error);
}

TEST(Playback, PlayingFromAPositionGoesThroughTheOrdinaryChecks) {
    DesktopFixture f;
    f.exec(library);
    f.start();
    auto& d = f.d();

    // The worker serves another library: it is shut down and a fresh one started for this one.
    d.player_library_id = "another-library";
    d.audio.episode_id = "elsewhere";
    d.audio.title = "Elsewhere";
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::play_from_position(d, "e2", 20000, cx); });
    // The window's library wins over the one the worker was serving, and from here on
    // player_commands() reads what the new worker is sent.
    EXPECT_EQ(d.player_library_id, d.library_id);
    EXPECT_EQ(d.audio.title, "") << "the player bar shows nothing until the new worker publishes";
    auto sent = f.player_commands();
    ASSERT_EQ(sent.size(), 1u) << "the new worker's channel";
    EXPECT_EQ(sent[0].start_ms, 20000);

    // A gate that holds playback starts a sync pass first.
    d.sync_status.has_token = true;
    d.sync_gate->set_enabled(true);
    ASSERT_TRUE(d.sync_gate->is_holding());
    // Drops jobs left over from the steps before, so the one counted below is the sync run.
    f.discard_jobs();
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::play_from_position(d, "e3", 1000, cx); });
    EXPECT_TRUE(d.sync_running);
    EXPECT_EQ(f.pending_jobs(), 1u) << "the sync run";
    // The Play is already with the player while the sync job is still pending, so the window
    // itself doesn't hold the command back.
    EXPECT_EQ(f.player_commands().size(), 1u);

    // Without an audio engine the error replaces what was shown.
    d.player.reset();
    d.status.error = "older";
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::play_from_position(d, "e1", 1000, cx); });
    // An exact comparison, so the older text may not remain in front of or behind the new one.
    EXPECT_EQ(d.status.error, "Start playback: audio engine is unavailable");
}

// The same key does two things in turn: with the list focused it opens the detail and moves the
// focus there, and with the detail focused it plays.
TEST(Playback, EnterOnACompactWindowOpensTheDetailFirst) {
    DesktopFixture f;
    f.exec(library);
    f.start();
    auto& d = f.d();
    run(f, [](Desktop& d, DesktopCx& cx) {
        desktop::show_view(d, View::Sources, std::string("s"), cx);
        d.focus_pane = PaneFocus::List;
    });
    // Showing the source must have selected an episode, as both presses act on the selection and
    // it is dereferenced below.
    ASSERT_TRUE(d.selected_episode);
    (void)f.player_commands();
    run(f, [](Desktop& d, DesktopCx& cx) {
        // Set in the same update as the call, so no redraw can come between them and change the
        // layout; the second press does the same.
        d.compact_layout = true;
        desktop::play_or_open_selected(d, cx);
    });
    EXPECT_TRUE(d.compact_detail_open);
    EXPECT_EQ(d.focus_pane, PaneFocus::Detail);
    EXPECT_TRUE(f.player_commands().empty());
    run(f, [](Desktop& d, DesktopCx& cx) {
        d.compact_layout = true;
        desktop::play_or_open_selected(d, cx);
    });
    auto sent = f.player_commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].row->id, *d.selected_episode);
    // An empty start differs from 0: it leaves the choice of position to what is stored, whereas
    // play_from_position sends one explicitly.
    EXPECT_FALSE(sent[0].start_ms) << "Enter plays from the stored position";
}

// Without a chosen source the list holds the source cards, and the selection index picks among
// them. Index 0 is the one seeded show, so Enter makes "s" the active source.
TEST(Playback, EnterOnASourceCardOpensTheShow) {
    DesktopFixture f;
    f.exec(library);
    f.start();
    auto& d = f.d();
    run(f, [](Desktop& d, DesktopCx& cx) {
        desktop::show_view(d, View::Sources, std::nullopt, cx);
        d.focus_pane = PaneFocus::List;
        d.sources_selection = 0;
        desktop::play_or_open_selected(d, cx);
    });
    EXPECT_EQ(d.active_source, "s");
}

} // namespace

