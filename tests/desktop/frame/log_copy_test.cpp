// The copy of the library's write-ahead log into its file, which the window leaves to a worker
// (jobs/log_checkpoint.hpp): the log stays small however fast the window writes, what is left of
// it reaches the file within a few seconds of the last write, and no copy starts while nothing
// new is in the log. The copies run on threads of their own, as the program runs them.

#include "desktop/desktop_fixture.hpp"

#include "core/store/change_log.hpp"
#include "core/store/feed_store.hpp"
#include "core/store/playback.hpp"
#include "desktop/frame/poll.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/library/show_view.hpp"
#include "support/held_step.hpp"
#include "support/long_write_commits.hpp"
#include "support/numbered_feed.hpp"
#include "support/sqlite_writes.hpp"
#include "ui/window.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

using desktop::testing::DesktopFixture;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* one_show = R"sql(
    INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES ('a', 'https://a.example/feed', 'Alpha', '', '');
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, show_notes, summary, played, current) VALUES
      ('a1', 'a', '1', 'Alpha one', 'https://a.example/1.mp3', '2024-01-01T00:00:00+00:00', '', '', 0, 1),
      ('a2', 'a', '2', 'Alpha two', 'https://a.example/2.mp3', '2024-02-01T00:00:00+00:00', '', '', 0, 1),
      ('a3', 'a', '3', 'Alpha three', 'https://a.example/3.mp3', '2024-03-01T00:00:00+00:00', '', '', 0, 1);
)sql";

// The most the log's file may take: twice what a thousand frames take.
constexpr std::uintmax_t log_bound = 8 * 1024 * 1024;

// The show's page, its first episode selected, the keys going to the list.
void open_the_show(DesktopFixture& f) {
    f.update([](desktop::Desktop& d, desktop::DesktopCx& cx) {
        desktop::show_view(d, desktop::View::Sources, std::string("a"), cx);
        d.current_only = false;
        desktop::rebuild_episode_list(d);
        d.selected_episode = d.episode_list.front().id;
        d.focus_pane = desktop::PaneFocus::List;
    });
    f.h().window().focus(f.d().focus);
}

std::uintmax_t log_size(const DesktopFixture& f) {
    std::error_code ec;
    const auto size = fs::file_size(f.db_path.string() + "-wal", ec);
    return ec ? 0 : size;
}

// The frames SQLite's own index says the log holds now, as a passive checkpoint of another
// connection reports them.
int log_frames_now(const DesktopFixture& f) {
    sqlite3* db = nullptr;
    int frames = -1;
    int copied = -1;
    int rc = sqlite3_open_v2(f.db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // It takes the file for one in WAL mode once it has read it.
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
    if (rc != SQLITE_OK) ADD_FAILURE() << "checkpoint: " << sqlite3_errstr(rc);
    sqlite3_close(db);
    return frames;
}

std::size_t copies_in(const std::vector<std::string>& names) {
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), "log checkpoint"));
}

// The jobs started so far run on threads of their own, and have ended when this returns; a copy
// among them is overtaken by `between` (a key of the window's) while it copies the log's pages
// into the file, after it has seen how far the log reaches.
std::size_t run_copies(DesktopFixture& f, const std::function<void()>& between = {}) {
    const std::size_t copies = copies_in(f.pending_job_names());
    test_support::HeldStep held;
    std::atomic<bool> armed{copies > 0 && between};
    test_support::on_database_write([&] {
        if (armed.exchange(false)) held.wait_here();
    });
    f.start_jobs_on_threads();
    if (armed.load() || held.held() > 0) {
        EXPECT_TRUE(held.wait_held(1, 60s)) << "the copy never wrote into the file";
        between();
        held.release();
    }
    f.join_job_threads();
    test_support::on_database_write({});
    return copies;
}

// A key held down, keys on episode after episode: each copy overtaken by a key of the window's
// (so it never ends at the log's end by itself) and the log's file still small at the end; the
// last keys' frames reach the file a few seconds later, and the log starts over.
TEST(LogCopy, TheWindowsKeysKeepTheLogSmallAtAnyRate) {
    test_support::count_sqlite_writes();
    struct Case {
        const char* name;
        std::vector<const char*> keys; // pressed in turn
        std::chrono::milliseconds apart;
        int presses;
    };
    const Case cases[] = {
        {"m held down", {"m"}, 12ms, 2000},
        {"m, q and j on episode after episode", {"m", "q", "j"}, 35ms, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopFixture f;
        f.exec(one_show);
        f.start();
        open_the_show(f);
        f.discard_jobs();
        std::uintmax_t largest = 0;
        std::size_t copies = 0;
        int key = 0;
        auto press = [&] { ASSERT_TRUE(f.h().key(c.keys[static_cast<std::size_t>(key++) % c.keys.size()])); };
        const auto writes_before = f.d().store.db().change_log()->log_state().writes;
        for (int i = 0; i < c.presses; ++i) {
            press();
            f.advance(c.apart);
            copies += run_copies(f, press);
            largest = std::max(largest, log_size(f));
        }
        const auto state = f.d().store.db().change_log()->log_state();
        ASSERT_GE(state.writes - writes_before, static_cast<std::uint64_t>(c.presses) / 2) << "the keys wrote";
        EXPECT_GT(copies, 0u);
        std::printf("[ log      ] %s, %d keys %lld ms apart: the -wal %ju bytes at its end, %ju at most, %zu copies\n",
                    c.name, key, static_cast<long long>(c.apart.count()), log_size(f), largest, copies);
        EXPECT_LE(largest, log_bound);

        // The last keys' frames reach the file within a few seconds, by one copy more.
        std::size_t after_the_keys = 0;
        int first_poll = 0;
        for (int poll = 1; poll <= 150; ++poll) {
            f.poll();
            const std::size_t now = run_copies(f);
            if (after_the_keys == 0 && now > 0) first_poll = poll;
            after_the_keys += now;
        }
        EXPECT_EQ(after_the_keys, 1u) << "in 30 s after the last key";
        EXPECT_LE(first_poll * desktop::poll_period, worker::log_quiet_time + desktop::poll_period);
        EXPECT_LE(log_frames_now(f), 1) << "the log was copied whole and started over";
        std::printf("[ log      ] %s: 30 s after the last key the -wal is %ju bytes, %d frames\n", c.name, log_size(f),
                    log_frames_now(f));
    }
}

// A long write (an import's, a long new feed's) grows the log past the bound: it copies the log
// only every many frames, and meanwhile no other commit copies it. Once it has ended and the
// window has not written for a while, a copy cuts the log's file back within the bound, while the
// audio worker saves its position every second too.
TEST(LogCopy, ALongWritesLogIsCutBackOnceItHasEnded) {
    for (const bool playing : {false, true}) {
        SCOPED_TRACE(playing ? "an episode plays" : "nothing plays");
        DesktopFixture f;
        f.exec(one_show);
        f.exec("CREATE TABLE filler (x BLOB)");
        f.start();
        open_the_show(f);
        f.discard_jobs();
        auto worker = *Store::open(f.db_path);
        auto long_write = db::LongWrite::begin(worker.db());
        ASSERT_TRUE(long_write) << long_write.error().full();
        // Keys of the window's between the long write's commits.
        test_support::commit_long_write(worker, *long_write, "filler", [&] {
            ASSERT_TRUE(f.h().key("m"));
            f.advance(100ms);
            EXPECT_EQ(run_copies(f), 0u) << "none while the long write runs";
        });
        ASSERT_TRUE(long_write->finish());
        const auto grown = log_size(f);
        ASSERT_GT(grown, log_bound);
        int cut_at = 0;
        for (int poll = 1; poll <= 30 && cut_at == 0; ++poll) {
            if (playing && poll % 5 == 0) ASSERT_TRUE(store::start_playback_session(worker, "a1", "playing", poll * 1000, 1.0));
            f.poll();
            (void)run_copies(f);
            if (log_size(f) <= static_cast<std::uintmax_t>(db::Connection::log_file_limit)) cut_at = poll;
        }
        std::printf("[ log      ] %s: a long write's -wal of %ju bytes, %ju once it has ended\n",
                    playing ? "an episode plays" : "nothing plays", grown, log_size(f));
        ASSERT_GT(cut_at, 0) << "the log's file was not cut back in 6 s";
        EXPECT_LE(cut_at * desktop::poll_period, worker::log_quiet_time + 2 * desktop::poll_period);
    }
}

// Once a copy has brought the log into the file, another connection's commit (the audio
// worker's saved position, a refresh's stored feed) starts no copy of its own at every poll: the
// window's own count of the log is not what decides. What it wrote is copied once the log has
// not grown for a while, and then nothing more.
TEST(LogCopy, NoCopyStartsWhileNothingNewIsInTheLog) {
    struct Case {
        const char* name;
        std::function<Result<void>(Store&)> write;
    };
    const Case cases[] = {
        {"the audio worker saves its position",
         [](Store& s) { return store::start_playback_session(s, "a1", "session-1", 61'000, 1.0); }},
        {"a refresh stores its feed",
         [](Store& s) -> Result<void> {
             TRY(store::store_feed(s, "https://b.example/feed", test_support::numbered_feed("Beta", 5)));
             return {};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopFixture f;
        f.exec(one_show);
        f.start();
        f.discard_jobs();
        f.exec("CREATE TABLE filler (x BLOB);"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200)"
               " INSERT INTO filler SELECT randomblob(3000) FROM n");
        f.poll();
        ASSERT_EQ(run_copies(f), 1u) << "the window's writes are copied";
        f.poll();

        auto worker = *Store::open(f.db_path);
        ASSERT_TRUE(c.write(worker));
        std::size_t copies = 0;
        std::size_t quiet_polls = 0; // before the one copy
        for (int poll = 0; poll < 20; ++poll) {
            f.poll();
            const std::size_t now = run_copies(f);
            if (copies == 0 && now == 0) ++quiet_polls;
            copies += now;
        }
        EXPECT_EQ(copies, 1u) << "20 polls";
        EXPECT_GE(quiet_polls, 5u) << "not while the log may grow on";
        for (int poll = 0; poll < 20; ++poll) {
            f.poll();
            EXPECT_EQ(run_copies(f), 0u) << "nothing new since";
        }
    }
}

} // namespace
