/*
 * Checks how reload_library brings the Desktop state in line with the database: order of shows,
 * settings, downloads, the open show page, the in-progress list and what is left after a failed
 * read. The tests write rows with SQL and then compare Desktop's fields. Rows written before
 * f.start() are picked up by the start itself, while later ones need a call to reload. The last
 * test makes a series of edits and compares the lists that Desktop keeps with fresh reads after
 * each one.
 */
#include "desktop/desktop_fixture.hpp"

#include "core/store/settings.hpp"
#include "core/downloads/records.hpp"
#include "desktop/library/refresh_failures.hpp"
#include "desktop/frame/reload.hpp"
#include "desktop/frame/status_line.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <map>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::testing::DesktopFixture;

// Reduces the shows to their ids in the given order, so one comparison checks both the order and
// the membership.
std::vector<std::string> ids(const std::vector<store::SubscriptionSummary>& shows) {
    std::vector<std::string> out;
    for (const auto& s : shows) out.push_back(s.id);
    return out;
}

// The reload has to run inside update, which hands out the Desktop. Its result leaves through the
// captured local, as the callback itself returns nothing.
Result<void> reload(DesktopFixture& f) {
    Result<void> result;
    f.update([&](Desktop& d, DesktopCx&) { result = desktop::reload_library(d); });
    return result;
}

TEST(Reload, ShowsComePinnedFirstThenByNewestEpisodeThenUndatedByTitle) {
    DesktopFixture f;
    f.exec(R"sql(
        INSERT INTO subscriptions (id, feed_url, title) VALUES
          ('old', 'https://o.example/f', 'Old'), ('pin-old', 'https://p1.example/f', 'Zed'),
          ('undated', 'https://u.example/f', 'Undated'), ('new', 'https://n.example/f', 'New'),
          ('empty', 'https://e.example/f', 'Empty'), ('pin-new', 'https://p2.example/f', 'Yak');
        INSERT INTO subscription_settings (subscription_id, pinned) VALUES ('pin-old', 1), ('pin-new', 1);
        INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at) VALUES
          ('o1', 'old', '1', 'o', 'https://o.example/1.mp3', '2024-01-01T00:00:00+00:00'),
          ('n1', 'new', '1', 'n', 'https://n.example/1.mp3', '2024-05-01T00:00:00+00:00'),
          ('p1', 'pin-old', '1', 'p', 'https://p1.example/1.mp3', '2023-01-01T00:00:00+00:00'),
          ('p2', 'pin-new', '1', 'p', 'https://p2.example/1.mp3', '2024-06-01T00:00:00+00:00'),
          ('u1', 'undated', '1', 'u', 'https://u.example/1.mp3', NULL);
    )sql");
    f.start();
    // Both pinned shows lead, although pin-old's episode from 2023 is older than every other date
    // here. Within each group the newer episode wins: June 2024 before 2023, then May before
    // January 2024. A show without episodes and one whose episode has no date count alike and fall
    // back to their titles, Empty before Undated.
    EXPECT_EQ(ids(f.d().subscriptions), (std::vector<std::string>{"pin-new", "pin-old", "new", "old", "empty", "undated"}));
    EXPECT_TRUE(f.d().subscriptions[0].pinned);
}

TEST(Reload, ReadsTheSettingsAndAlwaysSwitchesPauseShorteningOff) {
    DesktopFixture f;
    // Starts on an empty library, so the values checked below can come only from the explicit
    // reload.
    f.start();
    auto& d = f.d();
    f.exec(R"sql(
        INSERT INTO subscriptions (id, feed_url, title) VALUES ('a', 'https://a.example/f', 'A');
        INSERT INTO subscription_settings (subscription_id, shorten_pauses, level_speech) VALUES ('a', 1, 1);
        INSERT INTO settings (key, value) VALUES ('playback_speed', '1.5'), ('media_key_policy', 'queue'),
          ('next_episode_mode', 'same_podcast'), ('directory_country', 'de'), ('live_search_enabled', 'false'),
          ('level_speech', 'true'), ('shorten_pauses', 'true');
    )sql");
    ASSERT_TRUE(reload(f));
    EXPECT_EQ(d.default_speed, 1.5);
    EXPECT_EQ(d.media_key_policy, store::MediaKeyPolicy::Queue);
    EXPECT_EQ(d.next_episode_mode, store::NextEpisodeMode::SamePodcast);
    EXPECT_EQ(d.directory_country, "de");
    EXPECT_FALSE(d.live_search_enabled);
    EXPECT_TRUE(d.level_speech);
    EXPECT_FALSE(d.shorten_pauses) << "switched off before the defaults are read";
    // Reads the setting back from the database, because the reload must change the stored value
    // and not just the field in memory.
    EXPECT_EQ(store::global_audio_filter_defaults(d.store)->shorten_pauses, false);
    auto show = store::subscription_settings(d.store, "a");
    ASSERT_TRUE(show);
    // An empty optional means that the show has no value of its own. Its level_speech, checked
    // next, is still set, so the reset touches this one override and leaves the rest of the row.
    EXPECT_EQ(show->shorten_pauses, std::nullopt) << "the show's override goes back to inherit";
    EXPECT_EQ(show->level_speech, true);
}

// Three records cover the cases: e1 is ready with a file of five bytes, e2 is ready but its file
// is missing, and e3 failed and has no path.
TEST(Reload, DownloadsAndTheSizesOfReadyFilesThatExist) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    test_support::write_file(f.dir / "here.mp3", "12345");
    f.exec(R"sql(
        INSERT INTO subscriptions (id, feed_url, title) VALUES ('a', 'https://a.example/f', 'A');
        INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url) VALUES
          ('e1', 'a', '1', 'one', 'https://a.example/1.mp3'), ('e2', 'a', '2', 'two', 'https://a.example/2.mp3'),
          ('e3', 'a', '3', 'three', 'https://a.example/3.mp3');
    )sql");
    f.exec("INSERT INTO downloads (episode_id, status, local_path) VALUES ('e1', 'ready', '" + (f.dir / "here.mp3").string() +
           "'), ('e2', 'ready', '" + (f.dir / "gone.mp3").string() + "'), ('e3', 'failed', NULL);");
    ASSERT_TRUE(reload(f));
    // A missing file does not remove its record; e2 is still listed here and is left out of the
    // sizes only.
    EXPECT_EQ(d.downloads_by_episode.size(), 3u);
    EXPECT_EQ(d.downloads_by_episode.at("e3").status, downloads::DownloadStatus::Failed);
    // The size comes from the file on disk: "12345" gives 5. Comparing the whole map also shows
    // that e2 and e3 have no entry, not even a zero.
    EXPECT_EQ(d.download_sizes, (std::unordered_map<std::string, std::uint64_t>{{"e1", 5}}));
}

TEST(Reload, AShowGoneElsewhereClosesItsPageAndSettings) {
    DesktopFixture f;
    f.exec(R"sql(
        INSERT INTO subscriptions (id, feed_url, title) VALUES ('a', 'https://a.example/f', 'A'), ('b', 'https://b.example/f', 'B');
        INSERT INTO subscription_settings (subscription_id, playback_speed) VALUES ('a', 2.0);
    )sql");
    f.start();
    auto& d = f.d();
    d.view = desktop::View::Sources;
    // The page is opened by setting the fields directly, so the settings that belong to it are
    // first loaded by the reload below.
    d.active_source = "a";
    d.show_settings_open = true;
    ASSERT_TRUE(reload(f));
    ASSERT_TRUE(d.active_source_settings);
    // The settings are kept as a pair with the show's id, which tells whose settings they are.
    EXPECT_EQ(d.active_source_settings->first, "a");
    EXPECT_EQ(d.active_source_settings->second.playback_speed, 2.0);
    EXPECT_TRUE(d.show_settings_open);

    // The settings row goes before the show it refers to, so the order holds with foreign keys
    // enforced as well.
    f.exec("DELETE FROM subscription_settings WHERE subscription_id = 'a'; DELETE FROM subscriptions WHERE id = 'a';");
    ASSERT_TRUE(reload(f));
    // All three fields must be cleared together, or the window would keep a page or a settings
    // panel for a show that no longer exists.
    EXPECT_FALSE(d.active_source);
    EXPECT_FALSE(d.show_settings_open);
    EXPECT_FALSE(d.active_source_settings);
}

// One episode more than the limit. Checkpoint i is stamped i / 10 seconds and i % 10 milliseconds,
// so the times rise with i: e9 has 00.009, e10 has 01.000 and e201 has 20.001.
TEST(Reload, InProgressHoldsTheNewest200) {
    DesktopFixture f;
    f.exec(R"sql(
        INSERT INTO subscriptions (id, feed_url, title) VALUES ('a', 'https://a.example/f', 'A');
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 201)
        INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, current)
          SELECT 'e' || i, 'a', i, 'ep', 'https://a.example/' || i, 1 FROM n;
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 201)
        INSERT INTO playback_checkpoints (episode_id, session_id, position_ms, updated_at)
          SELECT 'e' || i, 's', 1000, printf('2024-01-01T00:00:%02d.%03dZ', i / 10, i % 10) FROM n;
    )sql");
    f.start();
    auto& d = f.d();
    // The count is not capped by the list's limit, so it may be larger than the number of entries.
    EXPECT_EQ(d.counts.in_progress, 201u);
    ASSERT_EQ(d.in_progress.size(), 200u);
    EXPECT_EQ(d.in_progress.front().id, "e201") << "newest checkpoint first";
    // The oldest checkpoint, that of e1, is the one left out.
    EXPECT_EQ(d.in_progress.back().id, "e2");
}

// Dropping the downloads table makes one read fail midway. Fields read before it then show two
// shows and their data, and fields read after it keep the values from the start.
TEST(Reload, StopsAtTheFirstFailedReadKeepingWhatItHadReplaced) {
    DesktopFixture f;
    f.exec(R"sql(
        INSERT INTO subscriptions (id, feed_url, title) VALUES ('a', 'https://a.example/f', 'A');
        INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, current) VALUES
          ('a1', 'a', '1', 'one', 'https://a.example/1.mp3', 1);
        INSERT INTO playback_checkpoints (episode_id, session_id, position_ms) VALUES ('a1', 's', 1000);
        INSERT INTO downloads (episode_id, status, error) VALUES ('a1', 'failed', 'gone');
    )sql");
    // This start fills every field once, which gives the later checks an old value to recognise.
    f.start();
    auto& d = f.d();
    ASSERT_EQ(d.in_progress.size(), 1u);
    f.exec(R"sql(
        INSERT INTO subscriptions (id, feed_url, title) VALUES ('b', 'https://b.example/f', 'B');
        INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, current) VALUES
          ('b1', 'b', '1', 'one', 'https://b.example/1.mp3', 1);
        INSERT INTO playback_checkpoints (episode_id, session_id, position_ms) VALUES ('b1', 's', 1000);
        INSERT INTO saved_episodes (episode_id) VALUES ('b1');
        DROP TABLE downloads;
    )sql");
    auto result = reload(f);
    ASSERT_FALSE(result);
    EXPECT_EQ(d.subscriptions.size(), 2u) << "read before the failure";
    EXPECT_EQ(d.episodes.size(), 2u);
    EXPECT_EQ(d.saved_ids, (std::vector<std::string>{"b1"}));
    EXPECT_EQ(d.counts.in_progress, 2u);
    // Still the one record from the start. The failed read must not leave an empty map behind,
    // which would look like a library without downloads.
    EXPECT_EQ(d.downloads_by_episode.size(), 1u) << "read after it: kept";
    // The count above already says 2 while this list still has 1 entry, so after a failed reload
    // the fields may disagree until one succeeds.
    EXPECT_EQ(d.in_progress.size(), 1u);

    // The callers' label and the whole chain; a second failure goes below the first.
    f.update([&](Desktop& desk, DesktopCx&) {
        desktop::push_error(desk, "Reload artwork", result.error());
        desktop::push_error(desk, "Refresh downloads", result.error());
    });
    const std::string line = "Reload artwork: " + result.error().full();
    // Messages are joined by a line break with none before the first, and the second does not
    // replace the first.
    EXPECT_EQ(d.status.error, line + "\nRefresh downloads: " + result.error().full());
    // The message must name the table that could not be read, so the cause is not lost behind the
    // caller's label.
    EXPECT_NE(result.error().full().find("downloads"), std::string::npos) << result.error().full();
}

// Forty episodes are split between two shows, odd numbers to a and even ones to b, with every
// third one current. The dates repeat after 28 days, so e1 and e29 both get 2 January, and
// episodes with equal dates must keep the same order as in a whole read.
TEST(Reload, TheKeptListsGiveWhatTheWholeReadsGive) {
    DesktopFixture f;
    f.exec(R"sql(
        INSERT INTO subscriptions (id, feed_url, title) VALUES ('a', 'https://a.example/f', 'A'), ('b', 'https://b.example/f', 'B');
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)
        INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, current)
          SELECT 'e' || i, CASE WHEN i % 2 THEN 'a' ELSE 'b' END, i, 'ep ' || i, 'https://x.example/' || i,
                 printf('2024-01-%02dT00:00:00+00:00', i % 28 + 1), i % 3 = 0 FROM n;
    )sql");
    f.start();
    auto& d = f.d();
    // Edits through the root view's connection and through another one, as a worker makes them.
    auto worker = Store::open(f.db_path);
    // A second connection to the same file, used for every other edit.
    ASSERT_TRUE(worker);
    const std::string picture = (f.dir / "a.jpg").string();
    const std::string audio = (f.dir / "e7.mp3").string();
    test_support::write_file(picture, std::string(100, 'x'));
    test_support::write_file(audio, std::string(4096, 'x'));
    const std::string artwork_edit = "UPDATE subscriptions SET artwork_url = 'https://img.example/a' WHERE id = 'a';"
                                     "INSERT INTO artwork_cache (url, path) VALUES ('https://img.example/a', '" + picture + "');";
    const std::string ready_edit = "INSERT INTO downloads (episode_id, status, local_path) VALUES ('e7', 'ready', '" + audio + "');";
    // The order matters, as later edits build on earlier ones: the refresh error is set and then
    // cleared, and the failed download of e5 is added and then deleted.
    const std::string edits[] = {
        "UPDATE episodes SET played = 1 WHERE id = 'e3';",
        "INSERT INTO playback_checkpoints (episode_id, session_id, position_ms) VALUES ('e6', 's', 500);",
        "INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, current)"
        " VALUES ('new', 'b', 'n', 'Newest', 'https://x.example/n', '2025-01-01T00:00:00+00:00', 1);",
        "INSERT INTO subscription_settings (subscription_id, pinned) VALUES ('b', 1);",
        "INSERT INTO queue_entries (id, episode_id, position) VALUES ('q1', 'e9', 0);",
        "DELETE FROM episodes WHERE id = 'e10';",
        "UPDATE episodes SET current = 0 WHERE subscription_id = 'a';",
        "INSERT INTO feed_refresh_state (subscription_id, error) VALUES ('b', 'feed request failed with HTTP status 404');",
        "UPDATE subscriptions SET title = 'Renamed' WHERE id = 'b';",
        artwork_edit,
        "INSERT INTO downloads (episode_id, status, error) VALUES ('e5', 'failed', 'connection failed');",
        ready_edit,
        "UPDATE feed_refresh_state SET error = NULL;",
        "DELETE FROM downloads WHERE episode_id = 'e5';",
    };
    int n = 0;
    for (const std::string& edit : edits) {
        // Edits with an even index go through Desktop's own connection and odd ones through the
        // worker's. SQLite signals a connection's own changes and those of others in different
        // ways, so a kept list has to notice both.
        Store& on = (n++ % 2 == 0) ? d.store : *worker;
        ASSERT_TRUE(on.db().exec(edit)) << edit;
        // Reloading after every single edit ties a stale list to the statement that caused it,
        // which the failure message prints.
        ASSERT_TRUE(reload(f)) << edit;
        // A newly opened store has nothing kept from before, so its reads serve as the reference.
        auto fresh = Store::open(f.db_path);
        ASSERT_TRUE(fresh);
        EXPECT_EQ(d.episodes.episodes(), *store::all_episodes(*fresh)) << edit;
        const auto shows = *store::subscriptions(*fresh, store::SubscriptionOrder::ByActivity);
        EXPECT_EQ(d.subscriptions, shows) << edit;
        EXPECT_EQ(d.counts, *store::library_counts(*fresh)) << edit;
        EXPECT_EQ(d.in_progress, *store::in_progress_episodes(*fresh, 200)) << edit;
        EXPECT_EQ(d.refresh_failures, refresh::failure_notices(*fresh, shows)) << edit;
        // Both sides are reduced to sorted maps of episode id and status, so the comparison covers
        // these two values and does not depend on the order of either container.
        std::map<std::string, downloads::DownloadStatus> records;
        const auto stored = *downloads::all_downloads(*fresh);
        for (const auto& r : stored) records[r.episode_id] = r.status;
        std::map<std::string, downloads::DownloadStatus> kept;
        for (const auto& [id, r] : d.downloads_by_episode) kept[id] = r.status;
        EXPECT_EQ(kept, records) << edit;
        // False up to the edit that adds the ready download of e7, and true from then on, so the
        // size appears and stays together with its record.
        EXPECT_EQ(d.download_sizes.contains("e7"), records.contains("e7")) << edit;
    }
    EXPECT_EQ(d.download_sizes.at("e7"), 4096u);
    // The error row still exists with a NULL error, and such a row must give no notice.
    EXPECT_TRUE(d.refresh_failures.empty());
}

} // namespace
