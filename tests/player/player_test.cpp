/*
 * Checks the player from two sides: tables of direct calls, such as those to decide_media_action,
 * and end-to-end runs in which a worker thread plays audio made by ffmpeg. An end-to-end case
 * fills a temporary library, gives its path to spawn_worker, sends an episode with play and polls
 * the published snapshot with wait_for. Test and worker therefore meet in two places, the database
 * file and the snapshot: what the worker saves is read back through the test's own Store. Episodes
 * and settings are written before play is called, so the worker finds them when it opens the
 * episode. The ffmpeg program has to be installed, or building the test audio throws.
 */
#include "player/player.hpp"

#include "core/services/queue.hpp"
#include "core/store/playback.hpp"
#include "core/store/settings.hpp"
#include "support/held_answers.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <functional>
#include <thread>

using player::MediaAction;
using player::PlayerCommand;
using K = PlayerCommand::Kind;
using namespace std::chrono_literals;

TEST(MediaActions, DecisionTable) {
    player::AudioSnapshot nothing;
    player::AudioSnapshot playing;
    playing.episode_id = "e1";
    playing.paused = false;
    player::AudioSnapshot paused = playing;
    paused.paused = true;
    // Copied from paused, so both flags are set. The rows for play and toggle on it show that
    // ended wins: they are refused, while the same actions on paused send a toggle.
    player::AudioSnapshot ended = paused;
    ended.ended = true;
    using A = MediaAction::Kind;
    struct Case {
        const char* name;
        MediaAction action;
        const player::AudioSnapshot* snapshot;
        bool queue_policy;
        // Separate from sent because an action can be accepted with nothing to do: play while
        // playing is handled and sends no command, while play with nothing loaded is not handled
        // at all.
        bool handled;
        std::optional<K> sent;
        // Seek actions carry microseconds: -2500000 becomes -2.5 seconds, and 1999 becomes 1 ms
        // because the fraction is cut off, not rounded up to 2. Rows that send no number keep 0.
        double value; // seconds, ms or speed of the sent command
    } cases[] = {
        {"play while paused", MediaAction::of(A::Play), &paused, false, true, K::TogglePause, 0},
        {"play while playing", MediaAction::of(A::Play), &playing, false, true, std::nullopt, 0},
        {"play when ended", MediaAction::of(A::Play), &ended, false, false, std::nullopt, 0},
        {"play with nothing loaded", MediaAction::of(A::Play), &nothing, false, false, std::nullopt, 0},
        {"pause while playing", MediaAction::of(A::Pause), &playing, false, true, K::TogglePause, 0},
        {"pause while paused", MediaAction::of(A::Pause), &paused, false, true, std::nullopt, 0},
        {"toggle", MediaAction::of(A::TogglePlayPause), &paused, false, true, K::TogglePause, 0},
        {"toggle when ended", MediaAction::of(A::TogglePlayPause), &ended, false, false, std::nullopt, 0},
        {"stop", MediaAction::of(A::Stop), &playing, false, false, std::nullopt, 0},
        {"skip forward", MediaAction::of(A::SkipForward), &nothing, false, true, K::SeekBy, 30},
        {"skip back", MediaAction::of(A::SkipBack), &playing, false, true, K::SeekBy, -15},
        {"skip under the queue policy", MediaAction::of(A::SkipForward), &playing, true, false, std::nullopt, 0},
        {"seek by", MediaAction::seek_by(-2500000), &playing, false, true, K::SeekBy, -2.5},
        {"seek to a negative time", MediaAction::seek_to(-5), &playing, false, true, K::SeekTo, 0},
        {"seek to 1999 us", MediaAction::seek_to(1999), &playing, false, true, K::SeekTo, 1},
        {"rate NaN", MediaAction::set_rate(std::nan("")), &playing, false, true, K::SetSpeed, 1.0},
        {"rate 10", MediaAction::set_rate(10), &playing, false, true, K::SetSpeed, 3.0},
        {"rate 0.1", MediaAction::set_rate(0.1), &playing, false, true, K::SetSpeed, 0.5},
        {"rate 1.25", MediaAction::set_rate(1.25), &nothing, false, true, K::SetSpeed, 1.25},
    };
    for (const auto& c : cases) {
        auto d = player::decide_media_action(c.action, *c.snapshot, c.queue_policy);
        EXPECT_EQ(d.handled, c.handled) << c.name;
        // An assertion rather than an expectation, since the lines below dereference both
        // optionals and need them to be filled together.
        ASSERT_EQ(d.command.has_value(), c.sent.has_value()) << c.name;
        if (!d.command) continue;
        EXPECT_EQ(d.command->kind, *c.sent) << c.name;
        // Reads the one field that belongs to the kind of command. TogglePause carries no number
        // and falls through to 0, which is what its rows expect.
        double value = d.command->kind == K::SeekBy   ? d.command->seconds
                       : d.command->kind == K::SeekTo ? static_cast<double>(d.command->position_ms)
                       : d.command->kind == K::SetSpeed ? d.command->speed
                                                        : 0;
        // Exact comparison of doubles works here because the expected values are whole numbers or
        // exact binary fractions such as 1.25 and -2.5.
        EXPECT_EQ(value, c.value) << c.name;
    }
}

TEST(PlayerStart, OnlyTheExactNullTextSelectsTheNullOutput) {
    struct Case {
        // A null pointer means that the variable is not set at all.
        const char* value;
        bool null;
    } cases[] = {{"null", true}, {"NULL", false}, {" null", false}, {"null ", false}, {nullptr, false}};
    for (const auto& c : cases) {
        // The last argument of setenv makes it replace the value left by the row before; with 0
        // the first value would stay for the following rows.
        if (c.value)
            setenv("ORBELWICK_AUDIO_OUTPUT", c.value, 1);
        else
            unsetenv("ORBELWICK_AUDIO_OUTPUT");
        EXPECT_EQ(player::null_output_requested(), c.null) << (c.value ? c.value : "unset");
    }
    // The environment belongs to the whole process, so a value left here would reach the tests
    // that run afterwards.
    unsetenv("ORBELWICK_AUDIO_OUTPUT");
}

namespace {

// A library with one show and audio files made with ffmpeg, served to a real worker.
struct Library {
    // Declared first because db_path and store are built from it. Members are destroyed in reverse
    // order, so the store is closed before the folder object goes away.
    test_support::TempDir dir;
    // Given to spawn_worker, which opens the library by path for itself, beside the connection the
    // test holds in store.
    std::filesystem::path db_path = dir / "library.sqlite";
    Store store;

    Library() : store(open(dir / "library.sqlite")) {
        exec("INSERT INTO subscriptions (id, feed_url, title) VALUES ('show', 'https://feeds.example/show', 'Show')");
    }
    // Throws on failure because a constructor's initializer list has no way to hand back a Result,
    // and a gtest ASSERT can't be used in a function that returns a value.
    static Store open(const std::filesystem::path& path) {
        auto s = Store::open(path);
        if (!s) throw std::runtime_error(s.error().full());
        return std::move(*s);
    }
    template <class... A>
    void exec(const std::string& sql, const A&... args) {
        // The arguments fill ?1, ?2 and so on in order. A failed statement throws, which ends the
        // test at the setup step instead of at a later, less clear expectation.
        auto r = store.db().execute(sql, args...);
        if (!r) throw std::runtime_error(r.error().full());
    }
    // An episode whose download is a sine tone of `seconds`.
    store::EpisodeRow add_episode(const std::string& id, double seconds, bool with_duration = true) {
        auto media = dir / (id + ".wav");
        // The path is in single quotes so that the shell keeps it in one piece, and -y lets ffmpeg
        // overwrite an existing file instead of asking.
        std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate=22050:duration=" +
                          std::to_string(seconds) + "' '" + media.string() + "'";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ffmpeg could not make the test audio");
        // The address only fills the row. The audio comes from the downloads row inserted below,
        // whose local_path names the wav file.
        exec("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at) VALUES (?1, "
             "'show', ?1, ?1, ?2, '2026-01-01T00:00:00Z')",
             id, "https://media.example/" + id + ".mp3");
        // Stored in milliseconds, so 3.0 seconds becomes 3000. Without it the library holds no
        // duration, and the player learns the length only once the file is open.
        if (with_duration)
            exec("UPDATE episodes SET measured_duration_ms = ?2 WHERE id = ?1", id,
                 static_cast<std::int64_t>(seconds * 1000));
        exec("INSERT INTO downloads (episode_id, status, local_path) VALUES (?1, 'ready', ?2)", id, media.string());
        // Loaded last, so that the returned row reflects the duration and the download written
        // above.
        auto row = store::load_episode_row(store, id);
        if (!row) throw std::runtime_error(row.error().full());
        return *row;
    }
    // An episode played from its address: nothing downloaded.
    store::EpisodeRow add_stream(const std::string& id, const std::string& url) {
        exec("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url) VALUES (?1, 'show', ?1, ?1, ?2)",
             id, url);
        auto row = store::load_episode_row(store, id);
        if (!row) throw std::runtime_error(row.error().full());
        return *row;
    }
    std::string tone_bytes(double seconds) {
        // The name is fixed, so a second call overwrites the file. That does not disturb earlier
        // results, because the bytes have already been read into the returned string.
        auto path = dir / "stream.wav";
        std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate=22050:duration=" +
                          std::to_string(seconds) + "' '" + path.string() + "'";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ffmpeg could not make the test audio");
        return test_support::read_file(path);
    }
    std::optional<std::int64_t> checkpoint(const std::string& id) {
        auto r = store::checkpoint_position(store, id);
        if (!r) throw std::runtime_error(r.error().full());
        return *r;
    }
};

// Polls the snapshot until `done` holds or the time is up.
bool wait_for(player::PlayerHandle& handle, std::chrono::milliseconds limit,
              const std::function<bool(const player::AudioSnapshot&)>& done) {
    // Measured on the steady clock, so a change of the system time can't shorten or stretch the
    // wait.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done(player::snapshot(handle))) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One more look after the time is up: a condition that came true during the last sleep still
    // counts, and a limit of zero still checks once.
    return done(player::snapshot(handle));
}

} // namespace

TEST(PlayerEndToEnd, PlaysFromTheStoredPositionSavesAndMovesToTheNextQueueEntry) {
    Library lib;
    auto first = lib.add_episode("e1", 3.0);
    lib.add_episode("e2", 2.0);
    ASSERT_TRUE(queue::add(lib.store, "e1"));
    ASSERT_TRUE(queue::add(lib.store, "e2"));
    // Stores 1500 ms as the place to resume. The episode lasts 3000 ms, so about 1.5 seconds
    // remain to play before the queue moves on.
    ASSERT_TRUE(store::start_playback_session(lib.store, "e1", "earlier", 1500, 1.0));
    auto handle = player::spawn_worker(lib.db_path, true, nullptr);
    ASSERT_TRUE(handle) << handle.error().full();
    ASSERT_TRUE(player::play(*handle, first));

    // The limits are generous: a loaded machine running the sanitizer build may take seconds to
    // open a file, and a wait ends as soon as what it waits for holds.
    ASSERT_TRUE(wait_for(*handle, 20s, [](const auto& s) { return !s.loading && s.position_ms > 0; }))
        << player::snapshot(*handle).message.value_or("");
    auto s = player::snapshot(*handle);
    EXPECT_FALSE(s.message) << *s.message;
    // A start from the beginning would show a small position here, so 1400 proves the resume while
    // leaving room for a seek that lands slightly early.
    EXPECT_GE(s.position_ms, 1400);
    EXPECT_LT(s.position_ms, 2900);

    // The worker saves about once a second while playing, and at the end.
    ASSERT_TRUE(wait_for(*handle, 20s, [&](const auto&) { return lib.checkpoint("e1").value_or(0) > 1500; }))
        << "saved " << lib.checkpoint("e1").value_or(-1);

    // The checks below rely on the order of work at the end of an episode: by the time e2 is open,
    // e1 must already be marked played, taken off the queue and saved.
    ASSERT_TRUE(wait_for(*handle, 20s, [](const auto& s) { return s.episode_id == "e2" && !s.loading; }));
    EXPECT_TRUE(*store::is_played(lib.store, "e1"));
    EXPECT_FALSE(*queue::contains(lib.store, "e1"));
    // The saved position is the full duration, not the last position seen while playing, which
    // would fall a little short of 3000.
    EXPECT_EQ(lib.checkpoint("e1"), 3000);

    ASSERT_TRUE(player::pause(*handle));
    ASSERT_TRUE(wait_for(*handle, 1s, [](const auto& s) { return s.paused; }));
    player::shutdown(*handle);
    // The handle outlives its worker: after shutdown a command returns this error instead of
    // waiting, and the second shutdown below must return as well.
    EXPECT_EQ(player::toggle_pause(*handle).error().message(), "audio worker is unavailable");
    player::shutdown(*handle);
}

TEST(PlayerEndToEnd, SkipsTheIntroOnceTheFileReportsItsDuration) {
    Library lib;
    store::SubscriptionSettings settings;
    settings.skip_intro_seconds = 1;
    ASSERT_TRUE(store::set_subscription_settings(lib.store, "show", settings));
    // No duration is stored, so the skip has to wait for the length reported by the file. A
    // seek_count of 1 shows that it was done by one seek.
    auto row = lib.add_episode("e1", 4.0, false);
    auto handle = player::spawn_worker(lib.db_path, true, nullptr);
    ASSERT_TRUE(handle) << handle.error().full();
    ASSERT_TRUE(player::play(*handle, row));
    ASSERT_TRUE(wait_for(*handle, 2s, [](const auto& s) { return !s.loading && s.seek_count == 1; }))
        << player::snapshot(*handle).message.value_or("");
    // The seek lands on the audio frame at the target, which the engine may report a fraction
    // of a millisecond early.
    EXPECT_GE(player::snapshot(*handle).position_ms, 999);
    // Waited for separately, because the duration need not be in the same snapshot as the seek.
    // The 4.0 second file must give exactly 4000.
    ASSERT_TRUE(wait_for(*handle, 1s, [](const auto& s) { return s.duration_ms == 4000u; }));
}

TEST(PlayerEndToEnd, APositionPastTheEndOfTheFilePlaysFromTheBeginning) {
    struct Case {
        const char* name;
        bool with_duration; // else the feed gave none and only the file knows
        // The file lasts 3000 ms, so the rows cover a position exactly at the end and one far past
        // it.
        std::int64_t saved_ms;
    } cases[] = {
        {"past the duration", true, 30000},
        {"at the duration", true, 3000},
        {"past the end of a file of unknown length", false, 30000},
    };
    for (const auto& c : cases) {
        // Created anew for each row, so a checkpoint or played mark from one case can't influence
        // the next.
        Library lib;
        auto row = lib.add_episode("e1", 3.0, c.with_duration);
        ASSERT_TRUE(store::start_playback_session(lib.store, "e1", "earlier", c.saved_ms, 1.0));
        auto handle = player::spawn_worker(lib.db_path, true, nullptr);
        ASSERT_TRUE(handle) << handle.error().full();
        ASSERT_TRUE(player::play(*handle, row));
        // An error message also ends the wait, so a failed start is reported at once with its text
        // instead of after the full 20 seconds.
        ASSERT_TRUE(wait_for(*handle, 20s, [](const auto& s) { return s.message || (!s.loading && !s.paused && s.position_ms > 100); }))
            << c.name;
        auto s = player::snapshot(*handle);
        EXPECT_FALSE(s.message) << c.name << ": " << s.message.value_or("");
        EXPECT_LT(s.position_ms, 2900) << c.name;
        EXPECT_FALSE(s.ended) << c.name;
        // A position at or past the end could be taken for a finished episode; this makes sure
        // that resuming from it leaves the played mark alone.
        EXPECT_FALSE(*store::is_played(lib.store, "e1")) << c.name;
        player::shutdown(*handle);
    }
}

TEST(PlayerEndToEnd, WithoutAnOutputDeviceTheWorkerReportsIt) {
    Library lib;
    auto row = lib.add_episode("e1", 2.0);
    // The normal output on a machine without sound hardware or a sound server.
    auto handle = player::spawn_worker(lib.db_path, false, nullptr);
    ASSERT_TRUE(handle) << handle.error().full();
    ASSERT_TRUE(player::play(*handle, row));
    // Either outcome ends the wait: a message on a machine without sound, or a position past 200
    // ms on one that really plays.
    bool reported = wait_for(*handle, 3s, [](const auto& s) { return s.message.has_value() || (!s.loading && s.position_ms > 200); });
    ASSERT_TRUE(reported);
    auto s = player::snapshot(*handle);
    // The skip returns from the test, so the lines below can dereference the message without
    // checking it again.
    if (!s.message) GTEST_SKIP() << "this machine has a working audio output";
    EXPECT_EQ(*s.message, "No audio output device");
    EXPECT_TRUE(s.paused);
    EXPECT_FALSE(s.loading);
}

TEST(PlayerEndToEnd, ShutdownDoesNotWaitOutTheSyncGate) {
    Library lib;
    auto row = lib.add_episode("e1", 2.0);
    auto gate = player::sync_gate::make(true); // holds: sync on, nothing armed yet
    auto handle = player::spawn_worker(lib.db_path, true, gate);
    ASSERT_TRUE(handle) << handle.error().full();
    ASSERT_TRUE(player::play(*handle, row));
    // Gives the worker time to take the play command and reach the gate. Without the pause,
    // shutdown could come first and the case would show nothing about waiting.
    std::this_thread::sleep_for(200ms);
    auto start = std::chrono::steady_clock::now();
    // True means that the worker ended within the wait, in contrast to the detached worker in
    // ShutdownLeavesASlowWorkerToFinishAlone, where the result is false.
    EXPECT_TRUE(handle->shutdown());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(PlayerStart, RefusalsAndStartFailures) {
    // A library that can't be opened is reported by spawn_worker itself, so the caller gets no
    // handle and need not watch a snapshot for the failure.
    auto bad = player::spawn_worker("/nonexistent/folder/library.sqlite", true, nullptr);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().full().find("open podcast database"), std::string::npos) << bad.error().full();

    Library lib;
    auto row = lib.add_episode("e1", 1.0);
    auto handle = player::spawn_worker(lib.db_path, true, nullptr);
    ASSERT_TRUE(handle) << handle.error().full();
    struct Case {
        const char* name;
        std::int64_t position;
        double speed;
        bool ok;
    } cases[] = {{"0.5", 0, 0.5, true}, {"3", 10, 3.0, true}, {"0.49", 0, 0.49, false}, {"3.01", 0, 3.01, false},
                 {"NaN", 0, std::nan(""), false}, {"negative position", -1, 1.0, false}};
    for (const auto& c : cases) {
        // Both speed limits are inclusive: 0.5 and 3.0 pass, 0.49 and 3.01 do not. NaN needs its
        // own row because comparisons with it are false, so a plain range test can let it through.
        auto r = player::adopt_handoff(*handle, row, c.position, c.speed);
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(r.error().message(), "invalid handoff position or speed") << c.name;
        }
    }
    // A copy with only the address changed. Play must refuse it even though the library holds a
    // ready download for e1.
    auto ftp = row;
    ftp.enclosure_url = "ftp://media.example/e1.mp3";
    EXPECT_FALSE(player::play(*handle, ftp));
    ftp.enclosure_url = "";
    EXPECT_FALSE(player::play(*handle, ftp));
}

TEST(PlayerStart, ShutdownLeavesASlowWorkerToFinishAlone) {
    // A worker stuck in a slow call (a chapter fetch) past the wait is detached, not waited for.
    auto [tx, rx] = base::make_channel<PlayerCommand>();
    // Stands for the end of the worker: the handle gets the matching future and can wait on it
    // with a time limit, which a plain thread join does not offer.
    std::promise<void> finished;
    auto future = finished.get_future();
    // Shared between the test and the thread, so the flag stays alive for the thread even if the
    // test function returns first.
    auto released = std::make_shared<std::atomic<bool>>(false);
    std::thread slow([done = std::move(finished), released]() mutable {
        while (!released->load()) std::this_thread::sleep_for(5ms);
        done.set_value();
    });
    {
        // The handle is put together by hand around the fake worker. The test keeps rx, the
        // receiving end, so it can look at what shutdown sends.
        player::PlayerHandle handle(std::move(tx), std::make_shared<player::SharedSnapshot>(), std::move(slow),
                                    std::move(future), std::make_shared<player::WorkerStop>(), nullptr);
        auto start = std::chrono::steady_clock::now();
        // The thread does not end until released is set, so the 200 ms run out and shutdown gives
        // up with false.
        EXPECT_FALSE(handle.shutdown(200ms));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_FALSE(handle.has_worker());
        PlayerCommand got;
        // The worker is asked to stop even when it does not react: the command is still in the
        // channel because the fake worker reads nothing.
        EXPECT_EQ(rx.try_recv(got), base::RecvStatus::Value);
        EXPECT_EQ(got.kind, K::Shutdown);
    }
    released->store(true);
    std::this_thread::sleep_for(20ms); // let the detached thread end before the test does
}

TEST(PlayerEndToEnd, PauseWhileAStreamIsOpeningDoesNotStartItOver) {
    Library lib;
    test_support::ScriptedServer server;
    // The stream's answer is held until the pause is taken: the stream is still opening then.
    test_support::HeldAnswers held;
    test_support::HttpReply stream;
    stream.headers = {{"Content-Type", "audio/wav"}};
    stream.body = lib.tone_bytes(3.0);
    server.on("/slow.wav", held.handler(stream));
    auto row = lib.add_stream("e1", server.url("/slow.wav"));
    auto handle = player::spawn_worker(lib.db_path, true, nullptr);
    ASSERT_TRUE(handle) << handle.error().full();
    ASSERT_TRUE(player::play(*handle, row));
    // Once a request is held, the worker is known to be opening the stream, however slow the
    // machine is. A fixed sleep could not promise that.
    ASSERT_TRUE(held.wait_held(1, 60s)) << "the stream is never asked for";
    ASSERT_TRUE(wait_for(*handle, 10s, [](const auto& s) { return s.loading; }));
    ASSERT_TRUE(player::toggle_pause(*handle));
    ASSERT_TRUE(wait_for(*handle, 10s, [](const auto& s) { return s.paused; }));
    EXPECT_TRUE(player::snapshot(*handle).loading) << "still opening, not started over";
    // Released only after the pause shows in the snapshot; earlier, the stream could finish
    // opening before the pause was taken and the case would test something else.
    held.release();
    ASSERT_TRUE(wait_for(*handle, 10s, [](const auto& s) { return !s.loading; }))
        << player::snapshot(*handle).message.value_or("");
    // Long enough to expose a stream that plays in spite of the pause: after 300 ms its position
    // would be near 300, over the limit of 200 checked below.
    std::this_thread::sleep_for(300ms);
    auto s = player::snapshot(*handle);
    EXPECT_FALSE(s.message) << *s.message;
    EXPECT_TRUE(s.paused);
    EXPECT_LT(s.position_ms, 200) << "opened paused";
    ASSERT_TRUE(player::toggle_pause(*handle));
    ASSERT_TRUE(wait_for(*handle, 2s, [](const auto& s) { return !s.paused && s.position_ms > 300; }));
}

TEST(PlayerEndToEnd, AChaptersServerThatHoldsItsAnswerDoesNotHoldUpPause) {
    Library lib;
    test_support::ScriptedServer server;
    std::mutex mutex;
    std::condition_variable cv;
    bool asked = false, released = false;
    // Runs on the server's side and blocks there. One mutex guards both flags, and both directions
    // use the same condition variable: the test waits for asked, the handler for released.
    server.on("/chapters.json", [&](const test_support::HttpRequest&) {
        std::unique_lock lock(mutex);
        asked = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
        return test_support::HttpReply::text(R"({"version":"1.2.0","chapters":[{"startTime":0,"title":"A"},)"
                                             R"({"startTime":1.5,"title":"B"}]})",
                                             "application/json+chapters");
    });
    auto release = [&] {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    };
    // A shared_ptr runs its deleter even for a null pointer, so this calls release() on every way
    // out, including a failed ASSERT. Otherwise the handler could wait forever while the server is
    // being destroyed.
    std::shared_ptr<void> release_at_exit(nullptr, [&](void*) { release(); }); // before the server stops
    auto row = lib.add_episode("e1", 10.0); // long enough not to end while the load starts
    lib.exec("INSERT INTO episode_chapter_links (episode_id, url) VALUES ('e1', ?1)", server.url("/chapters.json"));
    auto handle = player::spawn_worker(lib.db_path, true, nullptr);
    ASSERT_TRUE(handle) << handle.error().full();
    ASSERT_TRUE(player::play(*handle, row));
    ASSERT_TRUE(wait_for(*handle, 2s, [](const auto& s) { return !s.loading && s.position_ms > 100; }));
    // From here the timer depends on chapter starts that the server is still holding back.
    ASSERT_TRUE(handle->commands.send(PlayerCommand::set_sleep_timer(player::SleepTimer::end_of_chapter())));
    {
        // The block ends the lock before release() is called, which takes the same mutex on this
        // thread and would deadlock. The predicate also covers a request that arrived before the
        // wait began.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 3s, [&] { return asked; }));
    }
    ASSERT_TRUE(player::pause(*handle));
    // Pause also turns the timer off; the published timer follows on the worker's next pass.
    bool paused = wait_for(*handle, 2s, [](const auto& s) {
        return s.paused && s.sleep_timer.tag == player::SleepTimerState::Tag::Off;
    });
    // The result is already stored in paused, so it describes the time when the server was silent.
    // Releasing before the check lets the server finish whether or not the check passes.
    release();
    EXPECT_TRUE(paused) << "Pause waited for the chapters server";
    handle->shutdown();
}

TEST(PlayerEndToEnd, AStreamThatCannotBeOpenedIsReported) {
    Library lib;
    test_support::ScriptedServer server; // every path answers 404
    auto row = lib.add_stream("e1", server.url("/missing.mp3"));
    auto handle = player::spawn_worker(lib.db_path, true, nullptr);
    ASSERT_TRUE(handle) << handle.error().full();
    ASSERT_TRUE(player::play(*handle, row));
    ASSERT_TRUE(wait_for(*handle, 3s, [](const auto& s) { return s.message.has_value(); }));
    auto s = player::snapshot(*handle);
    // Only the beginning is compared, since the rest gives the cause of the particular failure.
    EXPECT_TRUE(s.message->starts_with("Could not play this episode: ")) << *s.message;
    EXPECT_TRUE(s.paused);
    EXPECT_FALSE(s.loading);
}

TEST(PlayerEndToEnd, ShortensTheSilentPauseOfADownloadedEpisode) {
    Library lib;
    // Both settings are stored before the worker starts.
    ASSERT_TRUE(store::write_bool_setting(lib.store, "shorten_pauses", true));
    ASSERT_TRUE(store::set_playback_speed(lib.store, 2.0));
    auto media = lib.dir / "pause.wav";
    // Makes 6 seconds of tone with silence from 0.5 to 5.5. The inner single quotes are for
    // ffmpeg, which would otherwise take the commas in the expression as separators between
    // filters.
    std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i \"aevalsrc='if(between(t,0.5,5.5),0,0.5*sin(440*2*PI*t))':"
                      "s=22050:d=6\" '" + media.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    lib.exec("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url) VALUES ('e1', 'show', 'e1',"
             " 'e1', 'https://media.example/e1.mp3')");
    lib.exec("INSERT INTO downloads (episode_id, status, local_path) VALUES ('e1', 'ready', ?1)", media.string());
    auto row = store::load_episode_row(lib.store, "e1");
    ASSERT_TRUE(row);
    auto handle = player::spawn_worker(lib.db_path, true, nullptr);
    ASSERT_TRUE(handle) << handle.error().full();
    ASSERT_TRUE(player::play(*handle, *row));
    ASSERT_TRUE(wait_for(*handle, 2s, [](const auto& s) {
        return s.pause_analysis.kind == player::PauseAnalysisStatus::Kind::Ready;
    })) << static_cast<int>(player::snapshot(*handle).pause_analysis.kind);
    std::uint64_t saved = 0;
    // At speed 2.0 the 6 seconds take 3 even if nothing is shortened, so 4 seconds are enough to
    // reach the end.
    ASSERT_TRUE(wait_for(*handle, 4s, [&](const auto& s) {
        // Keeps the latest amount seen while the analysis is ready, because the snapshot that
        // reports the end need not still carry it.
        if (s.pause_analysis.kind == player::PauseAnalysisStatus::Kind::Ready) saved = s.pause_analysis.saved_ms;
        return s.ended;
    }));
    // A low bound on purpose: the 5 second silence takes 2500 ms at speed 2.0, and only a clear
    // saving has to be shown, not an exact one.
    EXPECT_GT(saved, 150u) << "playing time saved in the pause, ms";
}
