/*
 * Plays the part of the background jobs: the tests put answers by hand into the channels the
 * window reads and check what its periodic poll makes of them. An answer sent through a channel
 * has no effect until `poll` or `advance` brings the next tick, so each check follows one of
 * these. The poll weighs an answer against the state it finds, such as a request number, an open
 * palette or the loaded episode, and then changes that state, the status text or the commands sent
 * to the player. Frame counts show which polls redraw. Status messages pile up line by line, so a
 * test that expects an exact text depends on what was reported before it.
 */
#include "desktop/desktop_fixture.hpp"

#include "core/libraries/libraries.hpp"
#include "core/store/change_log.hpp"
#include "desktop/jobs/downloads.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

using desktop::testing::DesktopFixture;
using namespace std::chrono_literals;

TEST(Poll, ResultsArriveAtTheNextTickNotBefore) {
    DesktopFixture f;
    f.start();
    f.d().downloads.sender().send({"e1", Error("disk full")});
    // The poll period is 200 ms: 199 ms stops just short of a tick, and the 1 ms after it
    // completes the period.
    f.advance(199ms);
    EXPECT_FALSE(f.d().status.error);
    f.advance(1ms);
    EXPECT_EQ(f.d().status.error, "Download failed: disk full");
    // A second one goes on the next line.
    f.d().downloads.sender().send({"e2", Error("gone")});
    f.poll();
    EXPECT_EQ(f.d().status.error, "Download failed: disk full\nDownload failed: gone");
}

TEST(Poll, AnIdlePollDoesNotRedraw) {
    DesktopFixture f;
    f.start();
    f.poll();
    // Counted after one poll, so that a redraw still owed to the start is not charged to the two
    // idle polls.
    const auto frames = f.frames();
    f.poll();
    f.poll();
    EXPECT_EQ(f.frames(), frames);
}

TEST(Poll, StaleAnswersAreDropped) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    // Charts: only the current request's answer is applied.
    d.chart_loading = true;
    // The number must be equal to the current one, so even a higher one is dropped. The loading
    // mark stays, because the current request is still unanswered.
    d.charts.sender().send({d.chart_generation + 1, std::vector<directory::ChartShow>{{.name = "Old"}}});
    f.poll();
    EXPECT_TRUE(d.chart_loading);
    EXPECT_TRUE(d.browse.chart_entries.empty());
    // A failure under the right number ends the loading as well, and its text goes to the chart's
    // own error.
    d.charts.sender().send({d.chart_generation, base::fail("chart failed")});
    f.poll();
    EXPECT_FALSE(d.chart_loading);
    EXPECT_EQ(d.browse.chart_error, "chart failed");

    // Previews: dropped when none is open or another is.
    d.preview_feeds.sender().send({7, base::fail("nope")});
    // With no preview open the answer is taken from the channel and dropped; it does not open one.
    f.poll();
    EXPECT_FALSE(d.show_preview);
    d.show_preview = desktop::ShowPreview{.feed_url = "https://x.example/f", .request = 8};
    d.preview_feeds.sender().send({7, base::fail("stale")});
    d.preview_feeds.sender().send({8, base::fail("feed failed")});
    // One poll takes both waiting answers: 7 does not match the open preview's request 8 and is
    // passed over, and the one behind it is still reached.
    f.poll();
    EXPECT_FALSE(d.show_preview->loading);
    EXPECT_EQ(d.show_preview->error, "feed failed");

    // Palette searches: dropped while the palette is closed.
    d.palette_generation = 3;
    // The number already matches, so the closed palette alone is what drops this answer. The same
    // answer sent again after opening is accepted.
    d.library_search.sender().send({3, std::vector<library_search::LibrarySearchHit>{{}}});
    f.poll();
    EXPECT_TRUE(d.palette_hits.empty());
    d.palette_open = true;
    d.library_search.sender().send({3, std::vector<library_search::LibrarySearchHit>{{}}});
    f.poll();
    EXPECT_EQ(d.palette_hits.size(), 1u);
    d.library_search.sender().send({3, base::fail("search failed")});
    f.poll();
    EXPECT_TRUE(d.palette_hits.empty()) << "a failure counts as no hits";
}

TEST(Poll, DirectoryAnswersFillTheCacheAndAFailedLiveSearchPauses) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    d.search = desktop::SearchState{.query = "news", .generation = 4, .directory_in_flight = true};
    auto shows = [](std::string title) { return std::vector<directory::DirectoryShow>{{.title = std::move(title)}}; };
    // Generation 3 against the search's 4: the query text is the same, but that does not make the
    // answer current, and the search stays in flight.
    d.directory_search.sender().send({"news", 3, false, shows("stale")});
    f.poll();
    EXPECT_TRUE(d.search->directory_in_flight);
    // The query comes back with spaces and a capital, yet is found in the cache as "news": the
    // match with the running search rests on the generation.
    d.directory_search.sender().send({" News ", 4, false, shows("Daily")});
    f.poll();
    EXPECT_FALSE(d.search->directory_in_flight);
    ASSERT_EQ(d.search->directory_results.size(), 1u);
    ASSERT_TRUE(d.directory_cache.find("news"));
    EXPECT_EQ(d.search_selection, 0u);

    // 31 distinct queries push out the oldest; repeating one moves it to the newest place.
    for (int i = 0; i < 30; ++i) d.directory_cache.insert("q" + std::to_string(i), shows("x"));
    // "news" went in first and q0 to q29 followed, which makes 31 entries for 30 places, so the
    // oldest one is gone.
    EXPECT_FALSE(d.directory_cache.find("news"));
    EXPECT_EQ(d.directory_cache.entries.size(), 30u);
    // The key is trimmed and put in lower case, so this is q0 again. It replaces its entry instead
    // of adding a 31st, moves to the back, and leaves q1 as the oldest.
    d.directory_cache.insert("  Q0 ", shows("again"));
    EXPECT_EQ(d.directory_cache.entries.size(), 30u);
    EXPECT_EQ(d.directory_cache.entries.back().key, "q0");
    EXPECT_EQ(d.directory_cache.entries.front().key, "q1");

    // A failed automatic search shows nothing and pauses live search for 60 s.
    d.directory_search.sender().send({"news", 4, false, base::fail("offline")});
    f.poll();
    EXPECT_FALSE(d.search->directory_error);
    ASSERT_TRUE(d.live_search_paused_until);
    EXPECT_EQ(*d.live_search_paused_until - d.now(), 60s);
    // The third field decides how a failure is treated: with false it was silent and set the
    // pause, with true the same error is shown in the search.
    d.directory_search.sender().send({"news", 4, true, base::fail("offline")});
    f.poll();
    EXPECT_EQ(d.search->directory_error, "offline");
}

TEST(Poll, AFinishedDownloadOfTheLoadedEpisodeReloadsItsAudioSettings) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    player::AudioSnapshot playing;
    playing.episode_id = "e1";
    playing.title = "Episode one";
    f.publish(playing);
    f.poll();
    EXPECT_EQ(d.audio.episode_id, "e1");
    // Takes out the commands sent so far, so that the checks below see only what the download
    // answers cause.
    f.player_commands();

    d.downloads_started.insert("e2");
    // An empty error means the download succeeded. e2 is not the loaded episode, so its running
    // record is cleared and the player is told nothing.
    d.downloads.sender().send({"e2", std::nullopt});
    f.poll();
    EXPECT_TRUE(f.player_commands().empty());
    EXPECT_TRUE(d.downloads_started.empty());

    // e1 was not entered in `downloads_started`; being the loaded episode is enough for the
    // command to be sent.
    d.downloads.sender().send({"e1", std::nullopt});
    f.poll();
    auto sent = f.player_commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, player::PlayerCommand::Kind::ReloadAudioSettings);
    EXPECT_FALSE(d.status.error);
}

TEST(Poll, TheAutomaticRefreshWaitsHalfAnHourAndNeedsShows) {
    for (bool with_show : {false, true}) {
        DesktopFixture f;
        if (with_show) f.exec("INSERT INTO subscriptions (id, feed_url, title) VALUES ('a', 'https://a.example/f', 'A');");
        f.start();
        const auto start = f.d().last_full_refresh;
        // 1799 s is one second short of the 1800 s that make half an hour, so the time of the last
        // refresh must not have moved in either case.
        f.advance(1799s);
        EXPECT_EQ(f.d().last_full_refresh, start);
        f.advance(1s);
        f.poll();
        // Without a show the recorded time stays as it was even once the wait is over; with one it
        // changes.
        EXPECT_EQ(f.d().last_full_refresh != start, with_show) << with_show;
    }
}

TEST(Poll, APairingResultHoldsTheOtherLibrariesMessageOnePoll) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    d.pairing_running = true;
    d.other_refresh_running = true;
    d.pairing.sender().send({Error("server said no")});
    d.other_refresh.sender().send({});
    // Both answers are waiting, but this poll takes only the pairing's. The other one stays in its
    // channel, with its running mark still set, until the next poll.
    f.poll();
    EXPECT_FALSE(d.pairing_running);
    EXPECT_EQ(d.status.error, "Pair libraries: server said no");
    EXPECT_TRUE(d.other_refresh_running);
    f.poll();
    EXPECT_FALSE(d.other_refresh_running);
}

TEST(Poll, APairingResultReadsTheRegistryAgainAndReloadsTheLibrary) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    // Meanwhile the pairing thread bound the library and a show arrived.
    auto registry = libraries::load_registry(f.db_path);
    ASSERT_TRUE(registry);
    // Goes through a registry object of the test's own, so the window's copy is out of date until
    // the poll reads the registry again.
    ASSERT_TRUE(registry->set_server_library_id(d.library_id, "server-library"));
    f.exec("INSERT INTO subscriptions (id, feed_url, title) VALUES ('a', 'https://a.example/f', 'A');");
    d.pairing_running = true;
    d.pairing.sender().send({std::nullopt});
    f.poll();
    EXPECT_FALSE(d.pairing_running);
    EXPECT_EQ(d.registry.libraries.front().server_library_id, "server-library");
    EXPECT_EQ(d.subscriptions.size(), 1u);
    EXPECT_FALSE(d.status.error);

    // A quiet pairing (every library already bound) says nothing when it fails.
    d.libraries_bound = true;
    d.pairing.sender().send({Error("offline")});
    f.poll();
    // The answer clears the mark, and the mark as it stood on arrival keeps the failure quiet.
    // Without it an error is shown after "Pair libraries: ".
    EXPECT_FALSE(d.libraries_bound);
    EXPECT_FALSE(d.status.error);

    // A failed reload after pairing is shown under its label.
    f.exec("DROP TABLE saved_episodes;");
    // The pairing itself succeeds here. The reload that follows is what fails, on the dropped
    // table.
    d.pairing.sender().send({std::nullopt});
    f.poll();
    ASSERT_TRUE(d.status.error);
    EXPECT_TRUE(d.status.error->starts_with("Reload after pairing: ")) << *d.status.error;
}

TEST(Poll, ArtworkPagesReportTheirFailuresAndRecordWhatThePassCovered) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    d.artwork_running = true;
    // A failed page carries no episode ids; its error still ends the run and reaches the status.
    d.artwork_cache.sender().send({std::nullopt, base::fail("no network"), d.db_path});
    f.poll();
    EXPECT_FALSE(d.artwork_running);
    EXPECT_EQ(d.status.error, "Fetch artwork: no network");

    // Messages are added to the text already there, so the earlier one has to go before the exact
    // comparison below.
    d.status.error.reset();
    artwork::ArtworkBatchOutcome page;
    page.cleanup_failures = {"/cache/a.png", "/cache/b.png"};
    d.artwork_running = true;
    // Files that could not be removed do not make the page a failure: each gets a line of its own,
    // and the page's episodes still count as covered.
    d.artwork_cache.sender().send({std::vector<std::string>{"e1", "e2"}, page, d.db_path});
    f.poll();
    EXPECT_FALSE(d.artwork_running);
    EXPECT_EQ(d.status.error, "Could not remove old artwork: /cache/a.png\nCould not remove old artwork: /cache/b.png");
    EXPECT_EQ(d.artwork_covered_ids, (std::unordered_set<std::string>{"e1", "e2"}));

    // A page with more to come covers nothing yet.
    artwork::ArtworkBatchOutcome more;
    more.has_more = true;
    more.next_cursor = artwork::ArtworkCursor{};
    d.artwork_cache.sender().send({std::vector<std::string>{"e3"}, more, d.db_path});
    f.poll();
    EXPECT_FALSE(d.artwork_covered_ids.contains("e3"));

    // Previews: a later file for the same address replaces the earlier.
    d.artwork_previews.sender().send({"https://img.example/a.png", "/previews/1.png"});
    d.artwork_previews.sender().send({"https://img.example/a.png", "/previews/2.png"});
    // Both files arrive in the same poll and are applied in the order they were sent, so the
    // second one stays.
    f.poll();
    EXPECT_EQ(d.artwork_preview_files.at("https://img.example/a.png"), "/previews/2.png");
}

TEST(Poll, CurrentAnswersReplaceWhatTheirViewShows) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    // A preview's fetched feed replaces its title and author and clears an earlier error.
    d.show_preview = desktop::ShowPreview{.feed_url = "https://x.example/f", .request = 2};
    d.show_preview->title = "From the directory";
    d.show_preview->error = "earlier";
    worker::PreviewFeed feed;
    feed.finished.title = "From the feed";
    feed.finished.author = "Its author";
    // The number matches the open preview's request, so the feed's values win over those the
    // directory gave.
    d.preview_feeds.sender().send({2, feed});
    f.poll();
    EXPECT_EQ(d.show_preview->title, "From the feed");
    EXPECT_EQ(d.show_preview->author, "Its author");
    EXPECT_FALSE(d.show_preview->error);
    EXPECT_TRUE(d.show_preview->feed);

    // A chart list replaces the entries and clears the error.
    d.browse.chart_error = "earlier";
    d.chart_loading = true;
    d.charts.sender().send({d.chart_generation, std::vector<directory::ChartShow>{{.name = "One"}, {.name = "Two"}}});
    f.poll();
    EXPECT_FALSE(d.chart_loading);
    EXPECT_EQ(d.browse.chart_entries.size(), 2u);
    EXPECT_FALSE(d.browse.chart_error);

    // Fewer palette rows than the selection: it moves to the last row.
    d.palette_open = true;
    d.palette_selection = 500;
    // An answer without hits is applied too, and the selection, set far past the end, has to be
    // brought back into range.
    d.library_search.sender().send({d.palette_generation, std::vector<library_search::LibrarySearchHit>{}});
    f.poll();
    EXPECT_LT(d.palette_selection, 500u);
}

TEST(Poll, DownloadsRedrawEveryPollAndReportWhatFailsAfterThem) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    // The record alone marks a download as running; no job is needed for the poll to redraw.
    d.downloads_started.insert("e1");
    f.poll();
    auto frames = f.frames();
    f.poll();
    // Exactly one frame for one poll, unlike the idle window, which draws none.
    EXPECT_EQ(f.frames(), frames + 1) << "the status bar shows the progress";

    // The player is gone: the finished download of the loaded episode cannot reach it.
    player::AudioSnapshot playing;
    playing.episode_id = "e1";
    f.publish(playing);
    f.poll();
    f.end_player();
    d.downloads.sender().send({"e1", std::nullopt});
    f.poll();
    EXPECT_EQ(d.status.error, "Apply audio settings: audio worker is unavailable");
    // The record is cleared although the settings could not be applied; otherwise the window would
    // go on redrawing at every poll.
    EXPECT_TRUE(d.downloads_started.empty());
    frames = f.frames();
    f.poll();
    EXPECT_EQ(f.frames(), frames) << "no download runs: idle again";

    // Without the table, reading the downloads again after the next answer must fail.
    f.exec("DROP TABLE downloads;");
    d.downloads.sender().send({"e2", std::nullopt});
    f.poll();
    ASSERT_TRUE(d.status.error);
    // The newline in front shows that the message was added below earlier ones instead of
    // replacing them.
    EXPECT_NE(d.status.error->find("\nRefresh downloads: "), std::string::npos) << *d.status.error;
}

TEST(Poll, AJobWithoutAThreadAnswersWithItsError) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    // From here on the spawn function fails, so the job's body never runs.
    f.refuse_threads();
    worker::DownloadRequest start;
    start.episode_id = "e1";
    start.database_path = d.db_path;
    d.downloads_started.insert("e1");
    // The failure comes back twice: as the return value, and as an answer in the channel, which
    // the poll handles like one from a job that ran.
    auto started = worker::start_download_thread(d.deps.spawn, d.downloads.sender(), std::move(start));
    EXPECT_FALSE(started);
    f.poll();
    EXPECT_TRUE(d.downloads_started.empty()) << "the running record is cleared as for any answer";
    // The last part is the system's text for EAGAIN, the error of a thread that could not be
    // created.
    EXPECT_EQ(d.status.error, "Download failed: start worker thread: Resource temporarily unavailable");
}

TEST(Poll, TheThemeFileIsLookedAtOnceASecondAndRedrawsOnlyUnderSystem) {
    for (bool system : {true, false}) {
        DesktopFixture f;
        const auto file = f.dir / "colours.toml";
        f.env["ORBELWICK_THEME_FILE"] = file.string();
        if (!system) {
            std::filesystem::create_directories(f.db_path.parent_path());
            // A theme named beside the library's database takes the place of the system one. It
            // has to be there before the start, as does the environment variable.
            test_support::write_file(f.db_path.parent_path() / "theme", "nord\n");
        }
        f.start();
        auto& d = f.d();
        const auto ticks = d.poll_ticks;
        // The file is looked at when the tick count is a multiple of five, which is once a second
        // at 200 ms. From 7 ticks this gives 3: the loop polls twice, up to 9, and the poll after
        // the edit is the tenth. From 10 it gives 5, so four polls lead up to the fifteenth.
        const auto to_fifth = 5 - ticks % 5;
        for (std::uint32_t i = 1; i < to_fifth; ++i) f.poll();
        const auto frames = f.frames();
        test_support::write_file(file, "# edited\n");
        f.poll();
        // The new text is taken in under both themes; the extra frame is what tells them apart.
        EXPECT_EQ(d.theme_file_text, "# edited\n") << system;
        EXPECT_EQ(f.frames(), frames + (system ? 1 : 0)) << system;
    }
}

TEST(Poll, TheLoopEndsWhenTheRootViewIsGone) {
    DesktopFixture f;
    f.start();
    // Taken before the view is replaced, because the state it comes from goes away with that view.
    auto sender = f.d().downloads.sender();
    f.view() = desktop::DesktopView();
    f.poll();
    f.poll();
    // Sending reports false once the receiving end is gone, which is how a job that ends late
    // learns that nobody is waiting.
    EXPECT_FALSE(sender.send({"late", std::nullopt})) << "the channel closed with the root view";
}

} // namespace

namespace {

// The window's commits return without copying the write-ahead log into the library's file,
// however far they have grown it: a worker copies it, one copy at a time.
TEST(Poll, TheWindowsCommitsLeaveTheCopyOfTheLogToAWorker) {
    DesktopFixture f;
    f.start();
    // Drops the jobs queued by the start, so that the lists of pending jobs below hold only what
    // the log brings about.
    f.discard_jobs();
    // One commit of 1200 rows of 3000 random bytes, about 3.6 MB, enough to take the log past the
    // threshold checked below.
    f.exec("CREATE TABLE filler (x BLOB);"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200)"
           " INSERT INTO filler SELECT randomblob(3000) FROM n");
    auto& window = f.d().store.db();
    ASSERT_GE(window.log_frames_to_copy(), db::Connection::autocheckpoint_frames) << "the window copied the log itself";
    f.poll();
    // The copy asked for by the first poll is still pending, so this second one must not queue
    // another, although the log is as long as before.
    f.poll();
    const auto names = f.pending_job_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "log checkpoint"), 1);
    f.run_jobs();
    EXPECT_EQ(window.change_log()->log_state().frames, 1) << "copied whole, the log starts over with the copy's write";
    // Its answer lets the next copy start when the log has grown again.
    f.poll();
    // Rewrites all 1200 rows, so the log that had started over is long enough for a copy again.
    f.exec("UPDATE filler SET x = randomblob(3000)");
    f.poll();
    EXPECT_EQ(f.pending_job_names(), std::vector<std::string>{"log checkpoint"});
}

} // namespace
