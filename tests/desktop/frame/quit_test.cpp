/*
 * Pins down what must happen in which order when the desktop closes: the audio worker's last
 * write, the last report to the sync server, the closing of the database and the release of the
 * library lock. The tests within this process build a window with DesktopFixture and either run
 * the quit hooks or drop the root view by assigning an empty DesktopView. Where an
 * AudioWorkerStandIn is used, its on_shutdown callback plays the worker's final write and records
 * or delays what happens there; the assertions follow once the quit is over. The final test forks
 * and runs the whole application in a child that reports through a pipe.
 */
#include "desktop/audio_worker_stand_in.hpp"
#include "desktop/desktop_fixture.hpp"

#include "core/libraries/library_lock.hpp"
#include "core/sync_client/sync_client.hpp"
#include "desktop/frame/app_run.hpp"
#include "desktop/frame/quit.hpp"
#include "desktop/frame/startup.hpp"
#include "support/sync_server.hpp"
#include "support/temp_dir.hpp"
#include "ui/app.hpp"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <poll.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using desktop::testing::AudioWorkerStandIn;
using desktop::testing::DesktopFixture;
using namespace std::chrono_literals;

// Probes by trying to take the lock. A refusal means that someone holds it, this process included.
// A successful probe drops its lock again as the temporary result goes, so nothing stays held.
bool library_locked(const std::filesystem::path& db) { return !libraries::lock_library(db, "probe"); }

// Whether this process has the file open (a database connection holds its file open).
bool open_here(const std::filesystem::path& file) {
    // The links in /proc/self/fd hold resolved paths, so the wanted path is resolved too before
    // comparing. This form of canonical throws when the file does not exist.
    const auto wanted = std::filesystem::canonical(file);
    // With an error code the iterator does not throw on a folder it cannot open; the loop is then
    // empty and the answer is false.
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        // A descriptor may be closed between listing and reading its link. The failed read gives
        // an empty path, which matches nothing, and the scan goes on.
        std::error_code link_ec;
        if (std::filesystem::read_symlink(fd.path(), link_ec) == wanted) return true;
    }
    return false;
}

TEST(QuitOrder, TheDatabaseClosesBeforeTheLibraryLockIsReleased) {
    DesktopFixture f;
    f.start();
    // Proves first that open_here can see the connection, or the later "not open" would pass even
    // with a blind check.
    ASSERT_TRUE(open_here(f.db_path)) << "the window's connection is seen";
    // The lock as the root view holds it, with a look at the database when it is let go.
    std::optional<bool> database_open_at_release;
    // The lock moves into a new object so that it can be wrapped again with a deleter of the
    // test's own; the shared pointer's last owner then triggers the look at the database.
    auto* lock = new libraries::LibraryLock(std::move(*f.d().library_lock));
    f.d().library_lock = std::shared_ptr<libraries::LibraryLock>(lock, [&, db = f.db_path](libraries::LibraryLock* l) {
        database_open_at_release = open_here(db);
        delete l;
    });

    f.view() = desktop::DesktopView(); // the root view's release
    // An empty optional means that the deleter never ran, so this has to be asserted before the
    // value is read.
    ASSERT_TRUE(database_open_at_release) << "the lock was released with the root view";
    EXPECT_FALSE(*database_open_at_release) << "whoever takes the lock next finds no connection of ours";
    EXPECT_FALSE(library_locked(f.db_path));
}

TEST(QuitOrder, TheQuitWaitsOutTheLastReportToAServerThatHoldsItsAnswer) {
    test_support::SyncServer server;
    DesktopFixture f;
    f.exec(R"sql(
        INSERT INTO subscriptions (id, feed_url, title, sync_id) VALUES ('a', 'https://a.example/feed', 'Alpha', 'https://a.example/feed');
        INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, show_notes, summary, played, current)
          VALUES ('a1', 'a', '1', 'Alpha one', 'https://a.example/1.mp3', '2024-01-01T00:00:00+00:00', '', '', 0, 1);
    )sql");
    // The account must exist before the window starts, so that the playback set up below has a
    // server to be reported to.
    ASSERT_TRUE(sync_client::sign_in(f.library(), server.url(), server.issue_code(server.default_library()),
                                     sync_client::file_token_store(), f.db_path, "desk"));
    // An audio worker whose last write takes a while, as on a slow disk: it is held until the
    // test has seen where the quit stands and lets it go.
    AudioWorkerStandIn worker;
    // Two signals in opposite directions: "writing" tells the test that the worker has reached its
    // last write, and "go" lets that write finish.
    std::promise<void> writing;
    std::future<void> last_write_started = writing.get_future();
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    // The shared future is copied into the callback. The wait is bounded so that a failing test
    // ends instead of hanging, and the promise can be set once only, so a second shutdown call
    // would throw.
    worker.on_shutdown = [&writing, released] {
        writing.set_value();
        (void)released.wait_for(30s);
    };
    f.start_player = worker.starter();
    f.start();
    ASSERT_TRUE(f.d().player);
    player::AudioSnapshot playing;
    playing.episode_id = "a1";
    playing.position_ms = 7000;
    player::publish_snapshot(*f.d().player->snapshot, playing);
    auto reports = [&] { return server.requests_for("/v1/actions"); };
    // Polls for up to 400 rounds of 5 ms, about two seconds, and leaves early once a report has
    // arrived. Each round also starts the queued jobs, because the request is sent from one of
    // them.
    for (int i = 0; i < 400 && reports().empty(); ++i) {
        f.poll();
        f.start_jobs_on_threads();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(reports().empty()) << "the session is reported";
    // The baseline for both later checks: with one report so far, the count must still be 1 during
    // the worker's last write and 2 after the quit.
    const std::size_t before_quit = reports().size();

    // The server takes the last report and holds its answer far longer than any quit waits.
    test_support::HttpReply held = test_support::HttpReply::text("{}", "application/json");
    held.head_delay = 30s;
    // Set up after the baseline, so the reports sent while playing got their ordinary answers and
    // the delay falls on the next one.
    server.fail_next("/v1/actions", held);
    // What the quit has done while the worker writes, seen from outside, before it is let go.
    std::optional<std::size_t> reports_during_last_write;
    std::optional<bool> locked_during_last_write;
    // Runs on a thread of its own because run_quit_hooks blocks this one while the worker is held.
    auto releaser = std::async(std::launch::async, [&] {
        if (last_write_started.wait_for(30s) == std::future_status::ready) {
            reports_during_last_write = reports().size();
            locked_during_last_write = library_locked(f.db_path);
        }
        // Outside the condition, so the worker is let go even when its last write was never seen
        // to start.
        go.set_value();
    });
    // The host's own deadline: true only when every quit hook's work ended within its quit wait,
    // which the report's post can only do by giving up on the held answer at its budget's end.
    const bool finished = f.h().app().run_quit_hooks();
    // Waiting for the releaser here makes the two optionals it wrote safe to read below.
    releaser.get();
    EXPECT_TRUE(finished) << "the report thread ended before the host gave up on it";
    ASSERT_TRUE(reports_during_last_write) << "the report thread shut the audio worker down";
    EXPECT_EQ(*reports_during_last_write, before_quit) << "nothing is reported before the worker's last write";
    // Comparing the optional itself with true also fails when it was never filled.
    EXPECT_EQ(locked_during_last_write, true) << "the library stays locked through the worker's last write";
    EXPECT_EQ(worker.ended.wait_for(0s), std::future_status::ready) << "the audio worker had its last write";
    ASSERT_EQ(reports().size(), before_quit + 1) << "and then the last report went out";
    EXPECT_NE(reports().back().body.find("\"playing\":false"), std::string::npos) << reports().back().body;
}

TEST(QuitOrder, TheAudioWorkerEndsBeforeTheLibraryLockIsReleased) {
    DesktopFixture f;
    AudioWorkerStandIn worker;
    // Three outcomes are kept apart: -1 when the callback never ran, 0 when the library was free,
    // 1 when it was locked.
    std::atomic<int> locked_at_last_write{-1};
    worker.on_shutdown = [&] { locked_at_last_write = library_locked(f.db_path) ? 1 : 0; };
    f.start_player = worker.starter();
    f.start();
    ASSERT_TRUE(f.d().player);
    EXPECT_TRUE(library_locked(f.db_path));

    f.view() = desktop::DesktopView(); // the root view's release
    EXPECT_EQ(worker.ended.wait_for(0s), std::future_status::ready) << "the release waited for the worker";
    EXPECT_EQ(locked_at_last_write, 1) << "the lock outlives the worker's last write";
    EXPECT_FALSE(library_locked(f.db_path)) << "and is released with the root view";
}

TEST(QuitOrder, AWorkerThatOutlivesItsWaitKeepsTheLibraryLocked) {
    DesktopFixture f;
    AudioWorkerStandIn worker;
    auto go = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = go->get_future().share();
    // Holds the worker for up to 30 seconds, well past the time that the release is willing to
    // wait for it.
    worker.on_shutdown = [released] { (void)released.wait_for(30s); };
    f.start_player = worker.starter();
    f.start();

    const auto before = std::chrono::steady_clock::now();
    f.view() = desktop::DesktopView();
    const auto waited = std::chrono::steady_clock::now() - before;
    // The 50 ms allow for timer slack. Together with the upper bound this shows that the release
    // waited its full time and then gave up.
    EXPECT_GE(waited, player::PlayerHandle::shutdown_wait - 50ms) << "the wait is bounded but taken";
    EXPECT_LT(waited, 10s);
    EXPECT_NE(worker.ended.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(library_locked(f.db_path)) << "the busy worker may still write: the library stays locked";

    go->set_value();
    EXPECT_EQ(worker.ended.wait_for(30s), std::future_status::ready);
}

TEST(QuitOrder, TheQuitHookFinishesAtOnceWhenThereIsNothingToReport) {
    DesktopFixture f;
    f.start();
    // on_quit takes a weak handle and returns a future, so one call covers a living view and the
    // one below a view already released.
    auto alive = desktop::on_quit(f.view().downgrade());
    ASSERT_TRUE(alive.valid());
    EXPECT_EQ(alive.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(f.d().player) << "nothing was reported, so the player stays with the root view";

    const auto weak = f.view().downgrade();
    f.view() = desktop::DesktopView();
    auto gone = desktop::on_quit(weak);
    EXPECT_EQ(gone.wait_for(0s), std::future_status::ready);

    // The hook construction registered runs without waiting.
    const auto before = std::chrono::steady_clock::now();
    // The hooks may take up to 5 seconds here, yet must return within one, which shows that the
    // limit is not simply slept through.
    f.h().app().run_quit_hooks(5s);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

TEST(QuitOrder, ClosingTheWindowShutsTheAudioWorkerDownBeforeTheProcessEnds) {
    if (QGuiApplication::instance()) GTEST_SKIP() << "needs a process without a running application";
    test_support::TempDir dir;
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The program's run, with a worker that reports how it was shut down.
        ::close(pipe_fds[0]);
        ::setenv("ORBELWICK_EXIT_AFTER_FIRST_FRAME", "1", 1);
        // Without a display the child still needs a Qt platform; one that is already chosen in the
        // environment is kept.
        if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        paths::PathEnvironment paths_env;
        paths_env.db_override = (dir / "orbelwick.sqlite").string();
        paths_env.media_dir_override = (dir / "media").string();
        auto state = desktop::start_up(paths_env, [](std::string_view) { return std::optional<std::string>(); });
        // The separate exit status tells a failed start from a failed run, and _exit skips the
        // exit handlers inherited from the test program.
        if (!state) ::_exit(3);
        static AudioWorkerStandIn worker;
        const auto db = dir / "orbelwick.sqlite";
        const int out = pipe_fds[1];
        // Probes the lock at the moment of shutdown and writes the answer straight to the pipe,
        // where it stays readable after the child has ended.
        worker.on_shutdown = [db, out] {
            const std::string line = library_locked(db) ? "shut down, library locked\n" : "shut down, library free\n";
            (void)!::write(out, line.data(), line.size());
        };
        desktop::DesktopDeps deps;
        // Refuses every background job, so the window's run does not depend on work in threads.
        deps.spawn = [](worker::Job) -> Result<void> { return std::unexpected(worker::thread_start_error(EAGAIN)); };
        deps.start_player = worker.starter();
        deps.start_media_controls = [](base::Sender<player::MediaAction>, std::shared_ptr<player::SharedMediaState>) {
            return Result<std::unique_ptr<player::MediaControlsHandle>>(nullptr);
        };
        deps.media_dir = [media = dir / "media"]() -> Result<std::filesystem::path> { return media; };
        deps.environment = [](std::string_view) { return std::optional<std::string>(); };
        deps.tokens = &sync_client::file_token_store();
        desktop::run_app(std::move(*state), std::move(deps));
    }
    ::close(pipe_fds[1]);
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (;;) {
        // Waits at most 100 ms at a time, so the deadline is looked at even while the child stays
        // silent.
        pollfd p{pipe_fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[256];
            const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
            // Read gives 0 once no write end is open. That is why the parent closed its own copy
            // first; otherwise the child's end would go unnoticed.
            if (n <= 0) break; // the child has ended
            said.append(buf, static_cast<std::size_t>(n));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            break;
        }
    }
    ::close(pipe_fds[0]);
    int status = 0;
    // Reaps the child, also after a kill, and makes sure it is gone before the lock is probed
    // below.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Comparing the whole text also proves that the shutdown callback ran exactly once.
    EXPECT_EQ(said, "shut down, library locked\n");
    EXPECT_FALSE(library_locked(dir / "orbelwick.sqlite"));
}

} // namespace
