/*
 * Covers removing a show and deleting the files that belonged to it. Files are deleted in two
 * stages: their paths are put into pending_file_deletions together with the removal of the rows,
 * and a drain after the commit deletes the files and takes the paths off the queue. Paths that
 * fail stay queued for the next drain. The tests use a real database and real files in a temporary
 * folder, and compare row counts and file existence afterwards.
 */
#include "core/store/cleanup.hpp"

#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using test_support::TempDir;
namespace fs = std::filesystem;

struct Library {
    TempDir dir;
    Store s = *Store::open(dir / "lib.sqlite");
    db::Connection& db() { return s.db(); }
    std::int64_t count(const std::string& sql) { return *db().query_one<std::int64_t>(sql); }
    // Creates the file on disk and returns its path for use in a row, so a test can later see
    // whether cleanup really removed it.
    std::string file(const std::string& name) {
        auto p = dir / name;
        test_support::write_file(p, "bytes");
        return p.string();
    }
};

// A show with one episode that has a row in every table that hangs on an episode or a show.
void seed_show(Library& lib, const std::string& id, const std::string& artwork = "https://a.example/art.jpg") {
    // The episode id also serves as its queue entry id. Positions come from the number of entries
    // present before the insert, so the first show seeded gets 0 and the second 1. The feed URL is
    // used as sync_id too.
    const std::string e = id + "-e";
    ASSERT_TRUE(lib.db().execute("INSERT INTO subscriptions (id, feed_url, title, sync_id, artwork_url) VALUES (?1, ?2, 'T', ?2, ?3)",
                                 id, "https://feeds.example.com/" + id, artwork));
    ASSERT_TRUE(lib.db().execute("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url) VALUES (?1, ?2, 'p', 't', 'u')", e, id));
    ASSERT_TRUE(lib.db().execute(
        "INSERT INTO queue_entries (id, episode_id, position) VALUES (?1, ?1, (SELECT count(*) FROM queue_entries))", e));
    ASSERT_TRUE(lib.db().execute("INSERT INTO saved_episodes (episode_id) VALUES (?1)", e));
    ASSERT_TRUE(lib.db().execute("INSERT INTO playback_checkpoints (episode_id, session_id, position_ms) VALUES (?1, 's', 5)", e));
    ASSERT_TRUE(lib.db().execute("INSERT INTO downloads (episode_id, status, local_path) VALUES (?1, 'ready', ?2)", e, lib.file(id + ".mp3")));
    ASSERT_TRUE(lib.db().execute("INSERT INTO download_partials (episode_id, part_path, metadata_path, lock_path) VALUES (?1, ?2, ?3, ?4)",
                                 e, lib.file(id + ".part"), lib.file(id + ".meta"), lib.file(id + ".lock")));
    ASSERT_TRUE(lib.db().execute("INSERT INTO feed_refresh_state (subscription_id) VALUES (?1)", id));
    ASSERT_TRUE(lib.db().execute("INSERT INTO subscription_aliases (subscription_id, feed_url) VALUES (?1, 'https://old.example.com')", id));
    ASSERT_TRUE(lib.db().execute("INSERT INTO subscription_settings (subscription_id, pinned) VALUES (?1, 1)", id));
    ASSERT_TRUE(lib.db().execute("INSERT INTO episode_chapter_links (episode_id, url) VALUES (?1, 'https://c.example/c.json')", e));
}

TEST(Unsubscribe, RemovesEveryRowAndItsFiles) {
    Library lib;
    // Both shows get the default artwork URL, so the cached image is shared and must outlive the
    // first removal.
    seed_show(lib, "a");
    seed_show(lib, "b");
    ASSERT_TRUE(lib.db().execute("INSERT INTO artwork_cache (url, path) VALUES ('https://a.example/art.jpg', ?1)", lib.file("art.jpg")));
    auto out = store::unsubscribe(lib.s, "a");
    ASSERT_TRUE(out) << out.error().full();
    EXPECT_TRUE(out->removed);
    EXPECT_TRUE(out->cleanup_failures.empty());
    EXPECT_FALSE(out->cleanup_error);
    for (const char* table : {"subscriptions", "episodes", "queue_entries", "saved_episodes", "playback_checkpoints",
                              "downloads", "download_partials", "feed_refresh_state", "subscription_aliases",
                              "subscription_settings", "episode_chapter_links"}) {
        EXPECT_EQ(lib.count(fmt::format("SELECT count(*) FROM {}", table)), 1) << table; // b's row only
    }
    for (const char* name : {"a.mp3", "a.part", "a.meta", "a.lock"}) EXPECT_FALSE(fs::exists(lib.dir / name)) << name;
    for (const char* name : {"b.mp3", "b.part", "art.jpg"}) EXPECT_TRUE(fs::exists(lib.dir / name)) << name;
    EXPECT_EQ(lib.count("SELECT count(*) FROM artwork_cache"), 1); // b still names it
    EXPECT_EQ(lib.count("SELECT count(*) FROM pending_file_deletions"), 0);
    // Show b was seeded at position 1; with a's entry gone it has to move down to 0.
    EXPECT_EQ(lib.count("SELECT position FROM queue_entries"), 0); // the queue closed up

    // With no show left that names the artwork, its cache row and its file go as well.
    auto last = store::unsubscribe(lib.s, "b");
    ASSERT_TRUE(last);
    EXPECT_FALSE(fs::exists(lib.dir / "art.jpg"));
    EXPECT_EQ(lib.count("SELECT count(*) FROM artwork_cache"), 0);

    // An unknown id is a success that removed nothing, not an error.
    auto unknown = store::unsubscribe(lib.s, "nope");
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->removed);
}

TEST(Unsubscribe, OnlyARunningDownloadBlocks) {
    // Each status gets a fresh library, because the statuses that do not block remove the show.
    for (const char* status : {"downloading", "pending", "ready", "failed"}) {
        Library lib;
        seed_show(lib, "a");
        ASSERT_TRUE(lib.db().execute("UPDATE downloads SET status = ?1", status));
        auto out = store::unsubscribe(lib.s, "a");
        if (std::string(status) == "downloading") {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().full(), "cancel and join this feed's active downloads before unsubscribing");
            // The refusal must leave the rows as they were and close the transaction it began,
            // otherwise the connection could not start another one.
            EXPECT_EQ(lib.count("SELECT count(*) FROM episodes"), 1);
            EXPECT_FALSE(lib.db().in_transaction());
        } else {
            ASSERT_TRUE(out) << status << ": " << out.error().full();
            EXPECT_TRUE(out->removed) << status;
        }
    }
}

TEST(Cleanup, FailuresStayQueuedReferencedPathsAreKept) {
    Library lib;
    seed_show(lib, "a");
    const std::string stuck = (lib.dir / "stuck").string();
    // A folder with something in it makes the deletion fail reliably, without depending on file
    // permissions.
    fs::create_directories(lib.dir / "stuck" / "inside"); // a folder that unlink cannot remove
    const std::string gone = (lib.dir / "gone.mp3").string();
    const std::string kept = lib.file("kept.mp3");
    ASSERT_TRUE(lib.db().execute("INSERT INTO pending_file_deletions (path) VALUES (?1), (?2), (?3)", stuck, gone, kept));
    // A download row now names this path, so the file has to stay although it is queued. Its queue
    // entry is dropped all the same, so only the stuck path remains; a file that is already gone
    // counts as deleted.
    ASSERT_TRUE(lib.db().execute("UPDATE downloads SET local_path = ?1", kept));
    auto failures = store::drain_pending_file_deletions(lib.s);
    ASSERT_TRUE(failures) << failures.error().full();
    ASSERT_EQ(failures->size(), 1u);
    // rfind with position 0 tests for a prefix, which leaves the wording of the system's error
    // open.
    EXPECT_EQ((*failures)[0].rfind("delete " + stuck + ": ", 0), 0u) << (*failures)[0];
    EXPECT_EQ(*lib.db().query_all<std::string>("SELECT path FROM pending_file_deletions"), (std::vector<std::string>{stuck}));
    EXPECT_TRUE(fs::exists(kept));
    // The next drain tries again.
    fs::remove_all(lib.dir / "stuck");
    EXPECT_TRUE(store::drain_pending_file_deletions(lib.s)->empty());
    EXPECT_EQ(lib.count("SELECT count(*) FROM pending_file_deletions"), 0);
}

TEST(Cleanup, VariantsGoOnlyWithImageFiles) {
    Library lib;
    const std::string art = lib.file("a1.png");
    const std::string art_variant = lib.file("a1.128.png");
    const std::string episode = lib.file("talk.mp3");
    const std::string users_file = lib.file("talk.128.mp3"); // not ours, though it looks like a variant
    // Only the two main paths are queued. a1.128.png is found through a1.png because that is an
    // image, while the file of the same pattern beside talk.mp3 must be left alone.
    ASSERT_TRUE(lib.db().execute("INSERT INTO pending_file_deletions (path) VALUES (?1), (?2)", art, episode));
    auto failures = store::drain_pending_file_deletions(lib.s);
    ASSERT_TRUE(failures) << failures.error().full();
    EXPECT_TRUE(failures->empty());
    EXPECT_FALSE(fs::exists(art));
    EXPECT_FALSE(fs::exists(art_variant));
    EXPECT_FALSE(fs::exists(episode));
    EXPECT_TRUE(fs::exists(users_file));
}

TEST(Cleanup, PagesOfTheQueue) {
    Library lib;
    auto fill = [&](int n) {
        ASSERT_TRUE(lib.db().exec("DELETE FROM pending_file_deletions"));
        // Names are padded to four digits so that order by path equals order by number. The files
        // are never created, which is fine because a missing file counts as deleted.
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(lib.db().execute("INSERT INTO pending_file_deletions (path) VALUES (?1)",
                                         (lib.dir / fmt::format("f{:04}", i)).string()));
        }
    };
    fill(300);
    std::vector<std::size_t> sizes;
    std::optional<std::string> cursor;
    for (;;) {
        auto before = lib.count("SELECT count(*) FROM pending_file_deletions");
        auto page = *store::process_pending_file_deletions_page(lib.s, 128, cursor);
        // The page size is measured by how many rows left the queue: 300 rows in pages of 128 give
        // 128, 128 and 44.
        sizes.push_back(static_cast<std::size_t>(before - lib.count("SELECT count(*) FROM pending_file_deletions")));
        if (!page.more) break;
        cursor = page.next_cursor;
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{128, 128, 44}));

    // A queue that exactly fills the page must not announce another one, so a full page alone does
    // not mean there is more. The cursor is the last path handled, number 127 counting from zero.
    fill(128);
    auto one = *store::process_pending_file_deletions_page(lib.s, 128, std::nullopt);
    EXPECT_FALSE(one.more);
    EXPECT_EQ(one.next_cursor, (lib.dir / "f0127").string());

    // A page that finds nothing hands back the cursor it was given, so a caller does not fall back
    // to the start.
    auto beyond = *store::process_pending_file_deletions_page(lib.s, 10, std::string("\x7f"));
    EXPECT_FALSE(beyond.more);
    EXPECT_EQ(beyond.next_cursor, std::string("\x7f"));
    // A page of zero rows could never make progress, so the limit is refused with an error.
    auto zero = store::process_pending_file_deletions_page(lib.s, 0, std::nullopt);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().full(), "cleanup page limit must be positive");
}

TEST(Unsubscribe, AFailingDrainAfterTheCommitIsReportedWithTheRemoval) {
    Library lib;
    seed_show(lib, "a");
    // The trigger stops only deletes from the queue, so unsubscribe can still add paths and
    // commit. Being temporary, it exists only on this connection, the same one unsubscribe uses.
    ASSERT_TRUE(lib.db().exec("CREATE TEMP TRIGGER refuse_drain BEFORE DELETE ON pending_file_deletions"
                              " BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
    auto out = store::unsubscribe(lib.s, "a");
    ASSERT_TRUE(out) << out.error().full();
    EXPECT_TRUE(out->removed);
    // By the time the drain fails the removal is committed, so the failure is returned beside
    // removed instead of replacing the whole result.
    ASSERT_TRUE(out->cleanup_error);
    EXPECT_NE(out->cleanup_error->full().find("disk says no"), std::string::npos);
    EXPECT_EQ(lib.count("SELECT count(*) FROM subscriptions"), 0);
    // The four paths are the download and its part, metadata and lock files. No artwork was cached
    // here, so none is queued, and the four remain for a later drain.
    EXPECT_EQ(lib.count("SELECT count(*) FROM pending_file_deletions"), 4);
}

TEST(Cleanup, RefreshStateAndArtworkLookup) {
    Library lib;
    seed_show(lib, "a");
    ASSERT_TRUE(lib.db().exec("UPDATE feed_refresh_state SET error = 'HTTP 500', last_attempt_at = 'then'"));
    auto st = *store::feed_refresh_state(lib.s, "a");
    ASSERT_TRUE(st);
    EXPECT_EQ(*st, (store::FeedRefreshState{"a", "then", std::nullopt, "HTTP 500", std::nullopt, std::nullopt}));
    // The two lookups treat a miss differently: refresh state for an unknown show is a success
    // holding nullopt, while an artwork URL without a row is a NoRows error.
    EXPECT_EQ(*store::feed_refresh_state(lib.s, "zz"), std::nullopt);
    ASSERT_TRUE(lib.db().exec("INSERT INTO artwork_cache (url, path) VALUES ('u', '/p')"));
    EXPECT_EQ(*store::artwork_cache_path_for_url(lib.s, "u"), "/p");
    auto none = store::artwork_cache_path_for_url(lib.s, "v");
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().has<db::NoRows>());
}

} // namespace
