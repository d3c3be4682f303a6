#include "desktop/desktop_fixture.hpp"

#include "core/store/playback.hpp"
#include "core/sync_client/outbox.hpp"
#include "core/sync_client/outbox_state.hpp"
#include "desktop/frame/library_load.hpp"
#include "desktop/frame/reload.hpp"
#include "desktop/jobs/library_load.hpp"
#include "desktop/library/show_view.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::View;
using desktop::testing::DesktopFixture;

// One show with one more episode than is read on the UI thread, one of them in progress.
std::string large_library() {
    return fmt::format(R"sql(
        INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
          ('a', 'https://a.example/feed', 'Alpha', '', '');
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {})
        INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, played, current)
        SELECT 'e' || i, 'a', 'p' || i, 'Episode ' || i, 'https://a.example/' || i || '.mp3',
               printf('2024-01-01T00:%02d:%02d+00:00', i / 60 % 60, i % 60), 0, 1 FROM n;
        INSERT INTO playback_checkpoints (episode_id, session_id, position_ms, updated_at) VALUES
          ('e7', 's', 5000, '2024-05-01T00:00:00.000Z');
    )sql", desktop::background_load_rows + 1);
}

TEST(LibraryLoad, ALargeLibraryLoadsOnAWorkerAfterTheFirstFrame) {
    DesktopFixture f;
    f.exec(large_library());
    f.start();
    auto& d = f.d();
    EXPECT_TRUE(d.library_loading);
    EXPECT_TRUE(d.episodes.empty());
    EXPECT_TRUE(d.subscriptions.empty());
    EXPECT_EQ(d.status.notice, "Loading the library…");
    EXPECT_NE(d.view, View::Browse) << "the first view waits for the library";
    EXPECT_EQ(d.chart_generation, 0u);
    EXPECT_GE(f.frames(), 1u) << "the window is drawn meanwhile";
    // Reloads meanwhile leave the lists alone and start no second read.
    ASSERT_TRUE(desktop::reload_library(d));
    EXPECT_EQ(f.pending_jobs(), 2u) << "the read and the clean-up of killed stores";

    f.run_jobs();
    f.poll();
    EXPECT_FALSE(d.library_loading);
    EXPECT_EQ(d.episodes.size(), desktop::background_load_rows + 1);
    ASSERT_EQ(d.subscriptions.size(), 1u);
    EXPECT_EQ(d.subscriptions[0].unplayed_count, desktop::background_load_rows + 1);
    EXPECT_EQ(d.counts.in_progress, 1u);
    EXPECT_EQ(d.view, View::Continue) << "the first view, chosen once the library is there";
    EXPECT_FALSE(d.status.notice);
    EXPECT_FALSE(d.status.error);

    // From then on, the root view's own reloads read what changed.
    f.exec("UPDATE episodes SET played = 1 WHERE id = 'e3'");
    ASSERT_TRUE(desktop::reload_library(d));
    EXPECT_FALSE(d.library_loading);
    EXPECT_EQ(d.subscriptions[0].unplayed_count, desktop::background_load_rows);
}

// A synced library's merged state is as large as its lists: the worker reads it with them, the
// window's connection takes it up, and the first edit there records on top of it.
TEST(LibraryLoad, ASyncedLibrarysStateIsReadOnTheWorkerToo) {
    DesktopFixture f;
    f.exec(large_library());
    f.exec("UPDATE subscriptions SET sync_id = 'show-a'");
    ASSERT_TRUE(outbox::meta_set(f.library(), "device_id", "dev-a"));
    ASSERT_TRUE(outbox::store_state(f.library(), sync_model::state::State()));
    ASSERT_TRUE(store::set_played(f.library(), "e2", true));
    f.start();
    auto& d = f.d();
    ASSERT_TRUE(d.library_loading);
    EXPECT_FALSE(outbox::state_cache(d.store).state) << "nothing at start-up reads the state on the window's connection";

    f.run_jobs();
    f.poll();
    ASSERT_FALSE(d.library_loading);
    EXPECT_TRUE(outbox::state_cache(d.store).state) << "taken up from the worker";
    ASSERT_TRUE(store::set_played(d.store, "e3", true));
    Store fresh = *Store::open(f.db_path);
    const auto merged = *outbox::load_state(fresh);
    for (const char* publisher : {"p2", "p3"})
        EXPECT_TRUE(sync_model::state::played_flag(merged, {"show-a", publisher})) << publisher;
}

// The first message of the read alone, then the second: the window opens on what the opening
// view lists, at once rather than at the next poll, while the other views wait for every episode.
TEST(LibraryLoad, TheOpeningViewComesFirstAndTheRestAfter) {
    struct Case {
        const char* name;
        const char* edit;   // before start
        View view;          // the first view
        const char* shown;  // an element of its list
    };
    const Case cases[] = {
        {"an episode in progress", "", View::Continue, "e7"},
        {"nothing in progress", "DELETE FROM playback_checkpoints;", View::Sources, "source-card-a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopFixture f;
        f.exec(large_library());
        f.exec(c.edit);
        f.start();
        auto& d = f.d();
        ASSERT_TRUE(d.library_loading);
        f.discard_jobs();
        Store reader = *Store::open(f.db_path);
        auto opening = worker::read_opening_lists(reader, desktop::in_progress_limit);
        ASSERT_TRUE(opening) << opening.error().full();
        ASSERT_TRUE(d.library_load.sender().send({store::LibraryLists{}, {}, std::move(*opening), d.db_path}));
        f.advance(std::chrono::milliseconds(10));
        EXPECT_TRUE(d.library_loading);
        EXPECT_EQ(d.view, c.view);
        EXPECT_TRUE(f.h().exists(c.shown)) << "on screen";
        EXPECT_EQ(d.counts.subscriptions, 1u);
        EXPECT_EQ(d.counts.in_progress, c.view == View::Continue ? 1u : 0u);
        EXPECT_TRUE(d.episodes.empty());
        EXPECT_EQ(f.pending_jobs(), 0u) << "the artwork pass waits for every episode";
        if (c.view == View::Continue) {
            EXPECT_EQ(d.selected_episode, "e7");
            EXPECT_EQ(f.h().text("sidebar-shows-empty"), "Loading shows…");
            // It plays before the rest has loaded.
            (void)f.player_commands();
            f.h().key("enter");
            const auto commands = f.player_commands();
            ASSERT_EQ(commands.size(), 1u);
            ASSERT_TRUE(commands[0].row);
            EXPECT_EQ(commands[0].row->id, "e7");
        }
        // The queue waits for every episode.
        f.update([](Desktop& desk, DesktopCx& cx) { desktop::show_view(desk, View::Queue, std::nullopt, cx); });
        EXPECT_NE(f.h().text("empty-state").find("Loading the library"), std::string::npos);
        f.update([&](Desktop& desk, DesktopCx& cx) { desktop::show_view(desk, c.view, std::nullopt, cx); });

        ASSERT_TRUE(d.library_load.sender().send(worker::load_library_lists(f.db_path, desktop::in_progress_limit)));
        f.advance(std::chrono::milliseconds(10));
        EXPECT_FALSE(d.library_loading);
        EXPECT_EQ(d.episodes.size(), desktop::background_load_rows + 1);
        EXPECT_EQ(d.view, c.view) << "the view stays";
        EXPECT_TRUE(d.artwork_running) << "then it runs";
        EXPECT_TRUE(f.h().exists(c.shown));
        EXPECT_FALSE(d.status.notice);
        EXPECT_FALSE(d.status.error);
    }
}

// The worker's answer when its read fails.
worker::LibraryLoadResult failed_read(const Desktop& d) { return {base::fail(Error("disk I/O error")), {}, {}, d.db_path}; }

TEST(LibraryLoad, AFailedReadIsReadAgainOnTheWorkerOnce) {
    DesktopFixture f;
    f.exec(large_library());
    f.start();
    auto& d = f.d();
    ASSERT_TRUE(d.library_loading);
    f.discard_jobs();
    ASSERT_TRUE(d.library_load.sender().send(failed_read(d)));
    f.poll();
    EXPECT_TRUE(d.library_loading) << "still loading: read again";
    EXPECT_EQ(f.pending_jobs(), 1u);
    EXPECT_FALSE(d.status.error) << "nothing to report yet";
    EXPECT_EQ(d.status.notice, "Loading the library…");

    f.run_jobs();
    f.poll();
    EXPECT_FALSE(d.library_loading);
    EXPECT_EQ(d.episodes.size(), desktop::background_load_rows + 1);
    EXPECT_EQ(d.view, View::Continue) << "the first view, chosen once the library is there";
    EXPECT_FALSE(d.episode_list.empty());
    EXPECT_FALSE(d.status.error);
    EXPECT_FALSE(d.library_load_error);
}

TEST(LibraryLoad, ASecondFailureSaysSoAndTryAgainReadsOnceMore) {
    struct Case {
        const char* name;
        bool threads; // false: no thread for the second read, whose job answers with its error
    };
    for (const Case& c : {Case{"the second read fails", true}, Case{"no thread for the second read", false}}) {
        SCOPED_TRACE(c.name);
        DesktopFixture f;
        f.exec(large_library());
        f.start();
        auto& d = f.d();
        f.discard_jobs();
        ASSERT_TRUE(d.library_load.sender().send(failed_read(d)));
        if (!c.threads) f.refuse_threads();
        f.poll();
        if (c.threads) {
            ASSERT_EQ(f.pending_jobs(), 1u);
            f.discard_jobs();
            ASSERT_TRUE(d.library_load.sender().send(failed_read(d)));
        }
        f.poll();
        EXPECT_FALSE(d.library_loading);
        ASSERT_TRUE(d.status.error);
        EXPECT_NE(d.status.error->find("Load library: "), std::string::npos) << *d.status.error;
        EXPECT_NE(d.status.notice, "Loading the library…");
        EXPECT_TRUE(d.library_load_error);
        EXPECT_EQ(f.pending_jobs(), 0u) << "no third read on its own";
        // The pane says the library was not read and offers to read it again.
        EXPECT_NE(f.h().text("empty-state").find("The library could not be read"), std::string::npos);
        EXPECT_EQ(f.h().text("sidebar-shows-empty"), "Shows not read");

        f.h().click("library-load-retry");
        EXPECT_FALSE(d.library_load_error);
        // Still without a thread, the lists are read here.
        if (c.threads) {
            EXPECT_TRUE(d.library_loading);
            ASSERT_EQ(f.pending_jobs(), 1u);
            f.run_jobs();
            f.poll();
        }
        EXPECT_FALSE(d.library_loading);
        EXPECT_EQ(d.episodes.size(), desktop::background_load_rows + 1);
        EXPECT_EQ(d.view, View::Continue);
        EXPECT_FALSE(d.episode_list.empty());
        EXPECT_FALSE(f.h().exists("library-load-retry"));
    }
}

// Rows changed in commits too small to count as a change of the whole table (a large feed new to
// the library is stored in short steps) are read one by one: up to a bound in place, beyond it on
// a worker, while the lists keep what they held.
TEST(LibraryLoad, ManyRowsChangedInSmallCommitsAreReadOnAWorker) {
    struct Case {
        const char* name;
        std::uint64_t changed;
        bool on_worker;
    };
    const Case cases[] = {
        {"as many as are read in place", desktop::background_changed_rows, false},
        {"one more", desktop::background_changed_rows + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopFixture f;
        f.exec("INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES"
               " ('a', 'https://a.example/feed', 'Alpha', '', '');");
        f.start();
        auto& d = f.d();
        ASSERT_FALSE(d.library_loading);
        // Commits of 50 rows, as a stepped store makes them.
        for (std::uint64_t from = 0; from < c.changed; from += 50) {
            f.exec(fmt::format(R"sql(
                WITH RECURSIVE n(i) AS (SELECT {0} UNION ALL SELECT i + 1 FROM n WHERE i < {1})
                INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, played, current)
                SELECT 'e' || i, 'a', 'p' || i, 'Episode ' || i, 'https://a.example/' || i || '.mp3',
                       printf('2024-01-01T%02d:%02d:%02d+00:00', i / 3600, i / 60 % 60, i % 60), 0, 1 FROM n;
            )sql", from, std::min(from + 50, c.changed) - 1));
        }
        f.discard_jobs();
        ASSERT_TRUE(desktop::reload_library(d));
        EXPECT_EQ(d.library_loading, c.on_worker);
        EXPECT_EQ(f.pending_jobs(), c.on_worker ? 1u : 0u);
        EXPECT_EQ(d.episodes.size(), c.on_worker ? 0u : c.changed) << "the lists keep what they held meanwhile";
        f.run_jobs();
        f.poll();
        EXPECT_FALSE(d.library_loading);
        EXPECT_EQ(d.episodes.size(), c.changed);
        ASSERT_EQ(d.subscriptions.size(), 1u);
        EXPECT_EQ(d.subscriptions[0].unplayed_count, c.changed);
        EXPECT_FALSE(d.status.error);

        // The next edits carry on from the worker's read, in place.
        f.exec("UPDATE episodes SET played = 1 WHERE id = 'e3'");
        ASSERT_TRUE(desktop::reload_library(d));
        EXPECT_FALSE(d.library_loading);
        EXPECT_EQ(d.subscriptions[0].unplayed_count, c.changed - 1);
    }
}

TEST(LibraryLoad, WithoutAThreadTheLibraryIsReadInPlace) {
    DesktopFixture f;
    f.exec(large_library());
    f.refuse_threads();
    f.start();
    auto& d = f.d();
    EXPECT_FALSE(d.library_loading);
    EXPECT_EQ(d.episodes.size(), desktop::background_load_rows + 1);
    EXPECT_EQ(d.view, View::Continue);
    f.poll();
    EXPECT_FALSE(d.status.error && d.status.error->find("Load library") != std::string::npos)
        << "the refused job's answer is dropped: " << *d.status.error;
}

} // namespace
