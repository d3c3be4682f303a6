/*
 * Checks that libraries left at older schema versions upgrade to the present one with their data
 * intact or correctly derived. Most tests open a file stopped at a chosen version, fill it with
 * SQL that fits that version's tables, and let the store go out of scope. A plain Store::open on
 * the same path then runs the remaining steps, and the rows are compared. The order matters: rows
 * inserted after the upgrade would not pass through the steps under test. Failing steps,
 * simultaneous opens and synced state have tests of their own.
 */
#include "core/store/store.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace {

using test_support::TempDir;

// Opens the file and runs the steps up to the given version and no further. It uses EXPECT_TRUE
// because ASSERT_TRUE cannot be used in a function that returns a value. The store is moved out of
// the result, so the caller owns the connection and closes it by ending its scope.
Store open_at(const std::filesystem::path& path, int version) {
    auto s = Store::open(path, store::OpenOptions{.stop_at_version = version});
    EXPECT_TRUE(s) << s.error().full();
    return std::move(*s);
}

// SQLite keeps this integer in the database file for the application's use; the migrations record
// in it the last step done.
std::int64_t user_version(Store& s) { return *s.db().query_one<std::int64_t>("PRAGMA user_version"); }

bool has_column(Store& s, const char* table, const char* column) {
    return *s.db().query_one<bool>("SELECT EXISTS(SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2)", table, column);
}

TEST(Migrations, EveryStepLeavesItsVersion) {
    TempDir dir;
    // Both ends are included: 0 starts before the first step, and the last round reopens a library
    // that is already up to date. Each version has its own file, so one upgrade cannot help
    // another.
    for (int k = 0; k <= store::schema_version; ++k) {
        auto path = dir / ("v" + std::to_string(k) + ".sqlite");
        {
            auto s = open_at(path, k);
            EXPECT_EQ(user_version(s), k);
        }
        auto s = *Store::open(path);
        EXPECT_EQ(user_version(s), store::schema_version) << "from " << k;
        EXPECT_TRUE(has_column(s, "episodes", "measured_duration_ms")) << "from " << k;
    }
}

// A library as an old version left it: four shows' worth of episodes in every state that the
// current-set rule looks at.
TEST(Migrations, CurrentFlagsFromVersionTen) {
    TempDir dir;
    auto path = dir / "old.sqlite";
    {
        // The rows go in at version 10 without a current flag, so the values read below are what
        // the upgrade worked out. Most episodes of show a have one trait each, which ties a wrong
        // flag to one part of the rule.
        auto s = open_at(path, 10);
        ASSERT_TRUE(s.db().exec(R"sql(
            INSERT INTO subscriptions (id, feed_url, title) VALUES
              ('a', 'https://a.example/feed', 'A'), ('b', 'https://b.example/feed', 'B'),
              ('c', 'https://c.example/feed', 'C');
            INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, played) VALUES
              ('a-newest', 'a', '1', 't', 'u', '2024-03-01T00:00:00+00:00', 0),
              ('a-old', 'a', '2', 't', 'u', '2024-01-01T00:00:00+00:00', 0),
              ('a-played', 'a', '3', 't', 'u', '2023-01-01T00:00:00+00:00', 1),
              ('a-pos0', 'a', '4', 't', 'u', '2023-01-02T00:00:00+00:00', 0),
              ('a-pos1', 'a', '5', 't', 'u', '2023-01-03T00:00:00+00:00', 0),
              ('a-queued', 'a', '6', 't', 'u', '2023-01-04T00:00:00+00:00', 0),
              ('a-saved', 'a', '7', 't', 'u', '2023-01-05T00:00:00+00:00', 0),
              ('a-ready', 'a', '8', 't', 'u', '2023-01-06T00:00:00+00:00', 0),
              ('a-failed', 'a', '9', 't', 'u', '2023-01-07T00:00:00+00:00', 0),
              ('a-undated', 'a', '10', 't', 'u', NULL, 0),
              ('b-undated-1', 'b', '1', 't', 'u', NULL, 0),
              ('b-undated-2', 'b', '2', 't', 'u', NULL, 0),
              ('c-dated', 'c', '1', 't', 'u', '2020-01-01T00:00:00+00:00', 0),
              ('c-undated', 'c', '2', 't', 'u', NULL, 0);
            INSERT INTO playback_checkpoints (episode_id, session_id, position_ms) VALUES ('a-pos0', 's', 0), ('a-pos1', 's', 1);
            INSERT INTO queue_entries (id, episode_id, position) VALUES ('q', 'a-queued', 0);
            INSERT INTO saved_episodes (episode_id) VALUES ('a-saved');
            INSERT INTO downloads (episode_id, status, local_path) VALUES ('a-ready', 'ready', '/m/x.mp3'), ('a-failed', 'failed', NULL);
        )sql"));
    }
    auto s = *Store::open(path);
    struct Case {
        const char* id;
        int current;
    };
    // A show keeps its newest dated episode, however old: c-dated from 2020 stays. Without dates
    // the last one inserted stands in, as b-undated-2 does. Played, saved and queued episodes stay
    // too, as do those with a position above 0 or a finished download. A position of 0 or a failed
    // download is not enough, and neither is a missing date beside dated episodes.
    const Case cases[] = {
        {"a-newest", 1}, {"a-old", 0},      {"a-played", 1}, {"a-pos0", 0},      {"a-pos1", 1},
        {"a-queued", 1}, {"a-saved", 1},    {"a-ready", 1},  {"a-failed", 0},    {"a-undated", 0},
        {"b-undated-1", 0}, {"b-undated-2", 1}, {"c-dated", 1}, {"c-undated", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(*s.db().query_one<std::int64_t>("SELECT current FROM episodes WHERE id = ?1", c.id), c.current) << c.id;
    }
}

TEST(Migrations, StepTwelveClearsValidators) {
    TempDir dir;
    auto path = dir / "old.sqlite";
    {
        // Version 11 is the last one before the step under test, so the stored validators have to
        // pass through it.
        auto s = open_at(path, 11);
        ASSERT_TRUE(s.db().exec("INSERT INTO subscriptions (id, feed_url, title) VALUES ('a', 'https://a/f', 'A');"
                                "INSERT INTO feed_refresh_state (subscription_id, etag, last_modified, error)"
                                " VALUES ('a', '\"x\"', 'Mon, 01 Jan 2024 00:00:00 GMT', 'boom');"));
    }
    auto s = *Store::open(path);
    // Read as optionals so that NULL can be told from an empty text.
    auto row = *s.db().query_one<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>(
        "SELECT etag, last_modified, error FROM feed_refresh_state");
    // A feed request without an ETag or a modification date cannot be conditional, so a server has
    // to send the whole feed and cannot answer that nothing changed.
    EXPECT_EQ(std::get<0>(row), std::nullopt);
    EXPECT_EQ(std::get<1>(row), std::nullopt);
    // The step clears the two validators and leaves the rest of the row, here the last error, as
    // it was.
    EXPECT_EQ(std::get<2>(row), "boom");
}

// Makes two steps fail, one by its data and one by a table in its way. After each failure the file
// must stand at the version before that step, and removing the cause must be enough for the next
// open to carry on.
TEST(Migrations, AFailingStepRollsBackAndTheNextOpenResumes) {
    TempDir dir;
    auto path = dir / "old.sqlite";
    {
        auto s = open_at(path, 4);
        // Step 5's backfill reads the notes as text; a blob there makes the step fail.
        ASSERT_TRUE(s.db().exec("INSERT INTO subscriptions (id, feed_url, title) VALUES ('a', 'https://a/f', 'A');"
                                "INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, show_notes)"
                                " VALUES ('e', 'a', 'p', 't', 'u', x'00ff');"));
    }
    {
        auto r = Store::open(path);
        ASSERT_FALSE(r);
        // Stopping at 4 runs no step on this file, so it shows exactly what the failed open left
        // behind.
        auto s = open_at(path, 4);
        EXPECT_EQ(user_version(s), 4);
        EXPECT_FALSE(has_column(s, "episodes", "summary")); // the script went with its backfill
        // Turns the blob into text, after which the same step can read it.
        ASSERT_TRUE(s.db().exec("UPDATE episodes SET show_notes = 'fine'"));
    }
    {
        // Resumes from 4 and passes the step that failed before, on the same file.
        auto s = open_at(path, 11);
        // A table in the way of step 12.
        ASSERT_TRUE(s.db().exec("CREATE TABLE episode_transcripts (x)"));
    }
    auto r = Store::open(path);
    ASSERT_FALSE(r);
    {
        // The version stays 11, episode_chapters is absent, and the current column from before
        // step 12 is still there: the failure undoes its own step and not the earlier ones.
        auto s = open_at(path, 11);
        EXPECT_EQ(user_version(s), 11);
        EXPECT_FALSE(*s.db().query_one<bool>("SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE name = 'episode_chapters')"));
        EXPECT_TRUE(has_column(s, "episodes", "current"));
        ASSERT_TRUE(s.db().exec("DROP TABLE episode_transcripts"));
    }
    auto s = Store::open(path);
    ASSERT_TRUE(s) << s.error().full();
    EXPECT_EQ(user_version(*s), store::schema_version);
}

TEST(Migrations, TwoConnectionsMigratingOneFileBothSucceed) {
    TempDir dir;
    // How the threads interleave differs from run to run, so the race is repeated five times, each
    // on a new file. Four connections open the file at once, and whichever does the work, the
    // others must succeed too.
    for (int round = 0; round < 5; ++round) {
        auto p = dir / ("race" + std::to_string(round) + ".sqlite");
        std::vector<Result<Store>> results;
        results.reserve(4);
        // The slots are filled before the threads start, so the vector does not grow while they
        // write. A slot that no thread reached would still hold this failure and be reported
        // below.
        for (int i = 0; i < 4; ++i) results.emplace_back(base::fail("not run"));
        std::vector<std::thread> threads;
        // The index is captured by value because the loop variable changes while threads run. Each
        // thread assigns to its own element, so no lock is needed, and the joins come before the
        // first read.
        for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { results[i] = Store::open(p); });
        for (auto& t : threads) t.join();
        for (auto& r : results) {
            ASSERT_TRUE(r) << r.error().full();
            EXPECT_EQ(user_version(*r), store::schema_version);
        }
    }
}

} // namespace

namespace {

TEST(Migrations, SyncIdsFromVersionNine) {
    TempDir dir;
    auto path = dir / "old.sqlite";
    {
        auto s = open_at(path, 9);
        // The first two addresses differ just in the case of the host and the slash at the end, so
        // they stand for the same feed. The third cannot be read as an address.
        ASSERT_TRUE(s.db().exec(R"sql(
            INSERT INTO subscriptions (id, feed_url, title) VALUES
              ('first', 'https://Shared.example/feed/', 'A'),
              ('second', 'https://shared.example/feed', 'B'),
              ('broken', 'not an address', 'C');
            INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url) VALUES
              ('f1', 'first', 'p1', 't', 'u'),
              ('s1', 'second', 'p1', 't', 'u'),
              ('s2', 'second', 'p2', 't', 'u'),
              ('b1', 'broken', 'p1', 't', 'u');
        )sql"));
    }
    auto s = *Store::open(path);
    // The form both addresses come down to: host in lower case, no slash at the end.
    const std::string shared = "https://shared.example/feed";
    const std::string rs = "\x1e";
    struct Case {
        const char* table;
        const char* id;
        std::optional<std::string> sync_id;
    };
    // A sync id goes to one row. The show first takes the shared address and second stays without.
    // An episode's id is the address, the separator and its publisher id, so s1 would repeat f1
    // and gets none. The p2 of s2 is new, so s2 gets one although its own show has none. An
    // unreadable address leaves both the show and its episode without.
    const Case cases[] = {
        {"subscriptions", "first", shared},
        {"subscriptions", "second", std::nullopt},
        {"subscriptions", "broken", std::nullopt},
        {"episodes", "f1", shared + rs + "p1"},
        {"episodes", "s1", std::nullopt},
        {"episodes", "s2", shared + rs + "p2"},
        {"episodes", "b1", std::nullopt},
    };
    for (const auto& c : cases) {
        // SQLite cannot bind a table name, so the name from the case table is joined into the
        // text, while the id is bound.
        auto got = *s.db().query_one<std::optional<std::string>>(
            std::string("SELECT sync_id FROM ") + c.table + " WHERE id = ?1", c.id);
        EXPECT_EQ(got, c.sync_id) << c.id;
    }
}

} // namespace

#include "feed/notes.hpp"

namespace {

TEST(Migrations, SummaryAndPlainTextFromVersionFour) {
    TempDir dir;
    auto path = dir / "old.sqlite";
    // Has a link and a list, so the conversion has both markup to drop and an address that must
    // not reach the plain text.
    const std::string html = "<p>Hello <a href=\"https://x.example/\">world</a></p><ul><li>one</li><li>two</li></ul>";
    {
        auto s = open_at(path, 4);
        ASSERT_TRUE(s.db().execute("INSERT INTO subscriptions (id, feed_url, title) VALUES ('a', 'https://a/f', 'A')"));
        // The second episode has empty notes, which the upgrade must convert like the others and
        // not fail on.
        ASSERT_TRUE(s.db().execute("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, show_notes)"
                                   " VALUES ('e1', 'a', '1', 't', 'u', ?1), ('e2', 'a', '2', 't', 'u', '')",
                                   html));
    }
    auto s = *Store::open(path);
    auto rows = *s.db().query_all<std::string, std::string, std::string>(
        "SELECT show_notes, summary, notes_text FROM episodes ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    // The stored texts must equal what the converters in feed/notes.hpp give for the same notes,
    // so the upgrade and those functions have to agree.
    for (const auto& [notes_html, summary, text] : rows) {
        EXPECT_EQ(summary, notes::html_to_summary(notes_html));
        EXPECT_EQ(text, notes::html_to_text(notes_html));
    }
    // Checked against the words themselves, as comparing with the converters alone would not
    // notice an error in them. The link's text stays and its address goes. The rows are sorted by
    // id, so index 0 is e1.
    EXPECT_NE(std::get<2>(rows[0]).find("world"), std::string::npos);
    EXPECT_EQ(std::get<2>(rows[0]).find("https://x.example"), std::string::npos);
}

} // namespace

#include "core/sync_client/outbox.hpp"
#include "core/store/playback.hpp"
#include "sync/state.hpp"
#include "sync/sync_json.hpp"

namespace {

// A library that synced under version 15 kept its whole state as one text: that text is the
// state after the upgrade, and the first change after it adds a row instead of rewriting it.
TEST(Migrations, SyncedStateFromVersionFifteen) {
    TempDir dir;
    auto path = dir / "old.sqlite";
    namespace state = sync_model::state;
    // Builds the state in memory with one subscription applied. The same object is saved as text
    // and later compared with what the upgraded library loads.
    state::State st;
    auto op = state::new_local_op(st, "dev-a", sync_model::OpKind::Subscribe{"show-1", "A"}, 5, "id-1");
    ASSERT_TRUE(state::apply_op(st, op));
    const std::string text = sync_json::state_to_text(st);
    {
        auto s = open_at(path, 15);
        ASSERT_TRUE(s.db().exec("INSERT INTO subscriptions (id, feed_url, title, sync_id) VALUES ('a', 'https://a/f', 'A', 'show-1');"
                                "INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url)"
                                " VALUES ('e1', 'a', 'p1', 't', 'u');"));
        // The whole state sits under one key, as this version kept it, and the operation that led
        // to it stands in the outbox beside it.
        ASSERT_TRUE(s.db().execute("INSERT INTO sync_meta (key, value) VALUES ('device_id', 'dev-a'), ('state', ?1)", text));
        ASSERT_TRUE(s.db().execute("INSERT INTO sync_outbox (seq, op_id, op_json) VALUES (1, 'id-1', ?1)",
                                   sync_json::op_to_text(op)));
    }
    auto s = *Store::open(path);
    // Loaded before the first change, so this checks the upgrade alone.
    EXPECT_EQ(*outbox::load_state(s), st);
    ASSERT_TRUE(store::set_played(s, "e1", true));
    // The old text stays word for word, and the change is one row in sync_state_log.
    EXPECT_EQ(*outbox::meta_get(s, "state"), std::optional(text));
    EXPECT_EQ(*s.db().query_one<std::int64_t>("SELECT count(*) FROM sync_state_log"), 1);
    // A second connection has to put the state together from the file, the old text plus the new
    // row, so nothing held by the first store can hide a missing write.
    auto other = *Store::open(path);
    auto reread = *outbox::load_state(other);
    EXPECT_TRUE(state::played_flag(reread, sync_model::EpisodeKey{"show-1", "p1"}));
    // Two changes of dev-a are counted: the subscription from before the upgrade and the played
    // flag after it. The numbering goes on and does not start again.
    EXPECT_EQ(state::version_of(reread.version, "dev-a"), 2u);
}

} // namespace
