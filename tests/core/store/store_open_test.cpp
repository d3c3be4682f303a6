/*
 * Checks opening the podcast database: creating the schema, migrating older files, refusing
 * unusable ones, and sharing a file between connections. Each test works on real SQLite files in a
 * temporary directory and inspects the outcome through the store's own connection. Opening has
 * distinct stages (open, set up, migrate), and the error text shows which one failed. The last two
 * tests depend on SQLite's locking: readers go on beside a writer in WAL mode, and a second writer
 * waits for the first.
 */
#include "core/store/store.hpp"

#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <thread>

namespace {

using test_support::TempDir;

std::int64_t user_version(Store& s) { return *s.db().query_one<std::int64_t>("PRAGMA user_version"); }

// Leaves out SQLite's internal objects, such as the automatic indexes behind UNIQUE constraints,
// and sorts by name, so the expected lists must be alphabetical.
std::vector<std::string> names_of(Store& s, const char* type) {
    return *s.db().query_all<std::string>(
        "SELECT name FROM sqlite_schema WHERE type = ?1 AND name NOT LIKE 'sqlite_%' ORDER BY name", type);
}

std::vector<std::string> columns_of(Store& s, const std::string& table) {
    return *s.db().query_all<std::string>("SELECT name FROM pragma_table_info(?1) ORDER BY cid", table);
}

TEST(StoreOpen, NewFileHasTheWholeSchema) {
    TempDir dir;
    auto s = Store::open(dir / "lib.sqlite");
    ASSERT_TRUE(s) << s.error().full();
    EXPECT_EQ(user_version(*s), store::schema_version);
    EXPECT_EQ(names_of(*s, "table"),
              (std::vector<std::string>{"artwork_cache", "download_partials", "downloads", "episode_chapter_links",
                                        "episode_chapters", "episode_transcript_links", "episode_transcripts",
                                        "episodes", "feed_refresh_state", "pending_file_deletions",
                                        "playback_checkpoints", "queue_entries", "saved_episodes", "settings",
                                        "subscription_aliases", "subscription_settings", "subscriptions",
                                        "sync_meta", "sync_outbox", "sync_pending", "sync_state_log"}));
    EXPECT_EQ(names_of(*s, "index"),
              (std::vector<std::string>{"episodes_artwork_url", "episodes_by_date", "episodes_sync_id_unique",
                                        "episodes_unplayed_by_show", "queue_by_position", "subscriptions_artwork_url",
                                        "subscriptions_sync_id_unique"}));
    struct Row {
        const char* table;
        std::vector<std::string> columns;
    };
    const Row rows[] = {
        {"subscriptions", {"id", "feed_url", "title", "created_at", "artwork_url", "description", "author", "sync_id"}},
        {"episodes",
         {"id", "subscription_id", "publisher_id", "title", "enclosure_url", "duration_ms", "published_at", "show_notes",
          "played", "artwork_url", "summary", "notes_text", "sync_id", "current", "measured_duration_ms"}},
        {"queue_entries", {"id", "episode_id", "position", "sync_entry"}},
        {"feed_refresh_state",
         {"subscription_id", "last_attempt_at", "last_success_at", "error", "etag", "last_modified"}},
        {"subscription_settings",
         {"subscription_id", "playback_speed", "skip_intro_seconds", "skip_outro_seconds", "next_episode_mode",
          "follow", "pinned", "sort_oldest_first", "episode_limit", "level_speech", "shorten_pauses"}},
    };
    for (const auto& row : rows) EXPECT_EQ(columns_of(*s, row.table), row.columns) << row.table;
    // SQLite keeps foreign key enforcement per connection and not in the file, so opening has to
    // turn it on each time. WAL mode, checked next, is recorded in the file.
    EXPECT_EQ(*s->db().query_one<std::int64_t>("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(*s->db().query_one<std::string>("PRAGMA journal_mode"), "wal");
}

TEST(StoreOpen, ConstraintsOfTheSchema) {
    TempDir dir;
    auto s = *Store::open(dir / "lib.sqlite");
    auto& db = s.db();
    // Parents are inserted before their children because foreign keys are enforced. The settings
    // row and the chapter link are there for the cascade check at the end.
    ASSERT_TRUE(db.exec("INSERT INTO subscriptions (id, feed_url, title) VALUES ('s1', 'https://a/feed', 'A');"
                        "INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url)"
                        " VALUES ('e1', 's1', 'p1', 'One', 'https://a/1.mp3');"
                        "INSERT INTO subscription_settings (subscription_id) VALUES ('s1');"
                        "INSERT INTO episode_chapter_links (episode_id, url) VALUES ('e1', 'https://a/c.json');"));
    EXPECT_EQ(*db.query_one<std::int64_t>("SELECT current FROM episodes"), 1);
    EXPECT_EQ(*db.query_one<std::int64_t>("SELECT played FROM episodes"), 0);
    struct Case {
        const char* name;
        const char* sql;
        bool ok;
    };
    // The cases share one database and run in order, and statements that succeed keep their
    // effect. The failed download and the checkpoint at speed 3.0 stay in place, and they are the
    // rows that later block deleting episode e1. Reordering or removing those cases changes what
    // the delete cases prove.
    const Case cases[] = {
        {"second episode with one publisher id",
         "INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url) VALUES ('e2', 's1', 'p1', 'x', 'u')",
         false},
        {"ready download without a path", "INSERT INTO downloads (episode_id, status) VALUES ('e1', 'ready')", false},
        {"failed download without a path", "INSERT INTO downloads (episode_id, status) VALUES ('e1', 'failed')", true},
        {"checkpoint speed 0.49",
         "INSERT INTO playback_checkpoints (episode_id, session_id, position_ms, speed) VALUES ('e1', 's', 0, 0.49)", false},
        {"checkpoint speed 3.0",
         "INSERT INTO playback_checkpoints (episode_id, session_id, position_ms, speed) VALUES ('e1', 's', 0, 3.0)", true},
        {"episode limit 51", "UPDATE subscription_settings SET episode_limit = 51", false},
        {"skip 600", "UPDATE subscription_settings SET skip_intro_seconds = 600", true},
        {"skip 601", "UPDATE subscription_settings SET skip_outro_seconds = 601", false},
        {"null sync ids", "UPDATE episodes SET sync_id = NULL", true},
        {"show with episodes deleted", "DELETE FROM subscriptions WHERE id = 's1'", false},
        {"episode with a download deleted", "DELETE FROM episodes WHERE id = 'e1'", false},
        {"measured duration 0", "UPDATE episodes SET measured_duration_ms = 0", false},
    };
    for (const auto& c : cases) {
        auto r = db.exec(c.sql);
        EXPECT_EQ(r.has_value(), c.ok) << c.name << (r ? "" : ": " + r.error().full());
        if (!r) {
            // Requires a constraint violation, so that a misspelled column or a syntax error in a
            // case can't pass for the expected refusal.
            EXPECT_TRUE(r.error().find<db::SqliteError>()->is_constraint()) << c.name;
        }
    }
    // Once the blocking rows go, the cascades take the chapter link and the settings row.
    ASSERT_TRUE(db.exec("DELETE FROM downloads; DELETE FROM playback_checkpoints; DELETE FROM episodes;"
                        "DELETE FROM subscriptions;"));
    EXPECT_EQ(*db.query_one<std::int64_t>("SELECT count(*) FROM episode_chapter_links"), 0);
    EXPECT_EQ(*db.query_one<std::int64_t>("SELECT count(*) FROM subscription_settings"), 0);
}

TEST(StoreOpen, RefusesANewerFileAndBadPaths) {
    TempDir dir;
    {
        // The inner block closes this connection before the file is opened again with a version
        // one above the supported one.
        auto s = *Store::open(dir / "new.sqlite");
        ASSERT_TRUE(s.db().exec(fmt::format("PRAGMA user_version = {}", store::schema_version + 1)));
    }
    auto r = Store::open(dir / "new.sqlite");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), fmt::format("podcast database {}: database version {} is newer than this application"
                                            " supports",
                                            (dir / "new.sqlite").string(), store::schema_version + 1));

    // The explicit length of 15 keeps the bytes after the embedded NUL; built from the literal
    // alone, the string would end at "bad". SQLite takes a NUL-terminated file name, so such a
    // path must be refused and not cut short to another file.
    auto nul = Store::open(std::string("bad\0name.sqlite", 15));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().message(), "open podcast database");

    auto missing_folder = Store::open(dir / "missing" / "lib.sqlite");
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error().message(), "open podcast database");

    // SQLite doesn't read the header until the first statement needs it, so opening a text file
    // succeeds at first and the failure comes from a later stage. That is why the message must
    // differ from the one for a path that can't be opened.
    test_support::write_file(dir / "text.sqlite", "this is not a database, just some words that fill a page\n");
    auto not_db = Store::open(dir / "text.sqlite");
    ASSERT_FALSE(not_db);
    EXPECT_NE(not_db.error().message(), "open podcast database");
    EXPECT_TRUE(not_db.error().has<db::SqliteError>());
}

TEST(StoreOpen, EveryFailureNamesTheFile) {
    TempDir dir;
    // make prepares the file at the path it is given, and error is a format string whose {} is
    // replaced by that path.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        std::string error; // {} is the path
    };
    const Case cases[] = {
        {"missing folder", [](const std::filesystem::path&) {},
         "open podcast database: {}: unable to open database file"},
        {"not a database",
         [](const std::filesystem::path& p) {
             test_support::write_file(p, "this is not a database, just some words that fill a page\n");
         },
         "set up podcast database {}: file is not a database"},
        {"a migration that fails",
         [](const std::filesystem::path& p) {
             // Builds a file at version 4 and adds the summary column by hand. The step to version
             // 5 adds the same column, so it fails with a duplicate, which gives a migration error
             // without a specially broken migration.
             auto old = *Store::open(p, {.stop_at_version = 4});
             ASSERT_TRUE(old.db().exec("ALTER TABLE episodes ADD COLUMN summary TEXT"));
         },
         "migrate podcast database {} to version 5: duplicate column name: summary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case needs a parent folder that doesn't exist; the others get a file named
        // after the case, so they don't disturb each other.
        const auto path = std::string_view(c.name) == "missing folder" ? dir / "missing" / "lib.sqlite"
                                                                          : dir / fmt::format("{}.sqlite", c.name);
        c.make(path);
        auto r = Store::open(path);
        ASSERT_FALSE(r);
        // fmt::runtime is needed because the format string comes from the table and can't be
        // checked at compile time.
        EXPECT_EQ(r.error().full(), fmt::format(fmt::runtime(c.error), path.string()));
    }
    // A full disk at the first write.
    const auto path = dir / "full.sqlite";
    // Declared outside the block, with a placeholder failure as its start value, so that the
    // result outlives the size limit. The limit ends with the block, before the checks below run.
    Result<Store> full = base::fail("not run");
    {
        test_support::FileSizeLimit full_disk(0);
        full = Store::open(path);
    }
    ASSERT_FALSE(full);
    // Only the start of the message is fixed, which is enough to show that the set-up stage failed
    // and that the file is named.
    EXPECT_TRUE(full.error().full().starts_with(fmt::format("set up podcast database {}: ", path.string())))
        << full.error().full();
}

TEST(StoreOpen, WithoutCreatingOnlyAnExistingFileOpens) {
    TempDir dir;
    const auto path = dir / "lib.sqlite";
    auto missing = Store::open(path, {.create = false});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), fmt::format("open podcast database: {}: unable to open database file", path.string()));
    // A refused open must not leave an empty file behind, since a later open without creating
    // would then find it.
    EXPECT_FALSE(std::filesystem::exists(path));
    { ASSERT_TRUE(Store::open(path)); }
    // With the file now created by a default open, the same options that failed above succeed.
    auto existing = Store::open(path, {.create = false});
    ASSERT_TRUE(existing) << existing.error().full();
    EXPECT_EQ(user_version(*existing), store::schema_version);
}

TEST(StoreOpen, CurrentFileOpensWithoutWriting) {
    TempDir dir;
    { ASSERT_TRUE(Store::open(dir / "lib.sqlite")); }
    auto s = *Store::open(dir / "lib.sqlite");
    // A write by this connection would have moved the data version seen by others; a fresh
    // connection that opens reads without taking a write lock even while another holds it.
    auto holder = *Store::open(dir / "lib.sqlite");
    // BEGIN IMMEDIATE takes the write lock at once, and SQLite allows one writer per file. An open
    // that tried to write would have to wait for this lock or fail.
    ASSERT_TRUE(holder.db().exec("BEGIN IMMEDIATE"));
    auto started = std::chrono::steady_clock::now();
    auto again = Store::open(dir / "lib.sqlite");
    ASSERT_TRUE(again) << again.error().full();
    // The time limit catches an open that succeeds only after waiting on the lock.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    ASSERT_TRUE(holder.db().exec("ROLLBACK"));
}

TEST(StoreOpen, WriterWaitsForTheLockInsteadOfFailing) {
    TempDir dir;
    auto a = *Store::open(dir / "lib.sqlite");
    auto b = *Store::open(dir / "lib.sqlite");
    ASSERT_TRUE(a.db().exec("INSERT INTO settings (key, value) VALUES ('k', 'v')"));
    // b has read (a deferred transaction would now be stuck with its snapshot), a holds the lock.
    ASSERT_TRUE(b.db().query_one<std::string>("SELECT value FROM settings WHERE key = 'k'"));
    // The batch leaves its transaction open on purpose: a keeps the write lock, and 'w' stays
    // invisible to b until the COMMIT.
    ASSERT_TRUE(a.db().exec("BEGIN IMMEDIATE; UPDATE settings SET value = 'w';"));
    // Commits from a second thread after 200 ms, because this thread is by then blocked waiting
    // for the lock. Until the join, a is used by that thread alone.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        (void)a.db().exec("COMMIT");
    });
    // The write lock is taken before the read, so the read happens after a's commit and sees 'w'.
    // The update then stores "w!"; a value read before the wait would have given "v!" and lost a's
    // change.
    auto r = db::with_immediate(b.db(), [&]() -> Result<void> {
        auto v = TRY(b.db().query_one<std::string>("SELECT value FROM settings WHERE key = 'k'"));
        TRY(b.db().execute("UPDATE settings SET value = ?1 WHERE key = 'k'", v + "!"));
        return {};
    });
    // The join comes before the assertion because a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the program.
    release.join();
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(*b.db().query_one<std::string>("SELECT value FROM settings"), "w!");
}

} // namespace
