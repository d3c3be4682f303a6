/*
 * Exercises the SQLite layer on real files in temporary directories: the statement cache, nested
 * transactions, a long write that puts off copying the write-ahead log, and files held against
 * writing once damage was met. A test opens a Store on a path and works through its
 * db::Connection; where state belongs to the file rather than to one connection, a second Store on
 * the same path checks it. The damage tests scribble over a closed file, then read the whole of
 * table t so that some connection meets the damage. Snapshots of the file or its log are taken
 * before the action and compared after the stores have closed, because a close is itself a moment
 * when SQLite may write.
 */
#include "core/store/db.hpp"

#include "core/services/opml.hpp"
#include "core/store/change_log.hpp"
#include "core/store/damaged_files.hpp"
#include "core/store/feed_store.hpp"
#include "core/store/store.hpp"
#include "core/store/held_record.hpp"
#include "support/bad_files.hpp"
#include "support/held_measuring.hpp"
#include "support/sqlite_writes.hpp"
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

using test_support::TempDir;

// Members are initialised in the order declared and each needs the one before it: the path lies in
// the directory, and the store opens the path. Destruction runs backwards, so the store closes
// before the directory object goes.
struct Library {
    TempDir dir;
    std::filesystem::path path = dir / "lib.sqlite";
    Store s = *Store::open(path);
    db::Connection& db() { return s.db(); }
};

TEST(StatementCache, AStatementComesBackResetAndWithoutItsBindings) {
    Library lib;
    auto& db = lib.db();
    ASSERT_TRUE(db.exec("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
    // The parameter stands in the select list so that its value can be read back as column 1;
    // SQLite gives NULL for a parameter nobody bound.
    const std::string_view sql = "SELECT n, ?1 FROM t ORDER BY n";
    {
        auto st = *db.prepare(sql);
        ASSERT_TRUE(st.bind_all("first"));
        ASSERT_TRUE(*st.step());
        ASSERT_TRUE(*st.step()); // left on the second row
    }
    // Read after the first use has ended and before the second prepare, so a compilation by that
    // prepare would show as a difference.
    const auto compiled = db.statements_compiled();
    auto st = *db.prepare(sql);
    EXPECT_EQ(db.statements_compiled(), compiled) << "the cached statement is used";
    ASSERT_TRUE(*st.step());
    // The last use stopped on the row holding 2, so a statement that was not reset would give 3
    // here.
    EXPECT_EQ(*st.get<std::int64_t>(0), 1) << "from the first row again";
    EXPECT_TRUE(st.is_null(1)) << "the binding of the last use is gone";
}

TEST(StatementCache, TheSameTextWhileItsStatementStepsGetsAnotherOne) {
    Library lib;
    auto& db = lib.db();
    ASSERT_TRUE(db.exec("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
    // The warm-up below prepares the text and lets it go, so the outer query starts from a cached
    // statement and the inner ones ask for it while it is taken.
    const std::string_view sql = "SELECT n FROM t WHERE n >= ?1 ORDER BY n";
    { auto warm = *db.prepare(sql); }
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    {
        auto outer = *db.prepare(sql);
        // With 2 bound, the outer query yields 2 and 3. Were the inner query given the same
        // statement, binding and stepping it would disturb the outer loop's position.
        ASSERT_TRUE(outer.bind_all(2));
        while (*outer.step()) {
            const auto n = *outer.get<std::int64_t>(0);
            // The same text for every row of the outer query, as a function that calls itself does.
            auto inner = *db.prepare(sql);
            ASSERT_TRUE(inner.bind_all(n));
            while (*inner.step()) pairs.emplace_back(n, *inner.get<std::int64_t>(0));
        }
    }
    // Outer row 2 gives the inner rows 2 and 3, outer row 3 gives just 3, which makes three pairs
    // in this order.
    EXPECT_EQ(pairs, (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 2}, {2, 3}, {3, 3}}));
    // Both statements have been let go by now, so one more prepare of the text must find a cached
    // one.
    const auto compiled = db.statements_compiled();
    { auto again = *db.prepare(sql); }
    EXPECT_EQ(db.statements_compiled(), compiled) << "one of them stays cached";
}

TEST(StatementCache, ASchemaChangeOnAnyConnectionIsTakenUp) {
    Library lib;
    // Opened before table t exists, so this connection too has to take up a schema made by the
    // other.
    auto other = *Store::open(lib.path);
    auto& db = lib.db();
    ASSERT_TRUE(db.exec("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1);"));
    const std::string_view sql = "SELECT * FROM t";
    // Steps before counting, since SQLite notices a changed schema when a statement is run, not
    // when a cached one is handed out. The step must find a row, which is why the table made anew
    // gets one.
    auto columns = [&] {
        auto st = *db.prepare(sql);
        EXPECT_TRUE(*st.step());
        return st.column_count();
    };
    EXPECT_EQ(columns(), 1);
    struct Case {
        const char* name;
        db::Connection* on;
        const char* change;
        int columns;
    };
    // The changes build on each other in one library, so the order counts: 1 column becomes 2,
    // then 3, then 1 again.
    const Case cases[] = {
        {"a column added here", &db, "ALTER TABLE t ADD COLUMN b TEXT", 2},
        {"a column added by another connection", &other.db(), "ALTER TABLE t ADD COLUMN c TEXT", 3},
        {"the table made anew by another connection", &other.db(),
         "DROP TABLE t; CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (7);", 1},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.on->exec(c.change)) << c.name;
        EXPECT_EQ(columns(), c.columns) << c.name;
    }
    // The first table had one column as well, so the count alone could not tell the two apart; the
    // value 7 exists just in the new one.
    auto st = *db.prepare(sql);
    ASSERT_TRUE(*st.step());
    EXPECT_EQ(*st.get<std::int64_t>(0), 7);
}

// Builds the same feed for the same show and count, except that the round shows in the first
// episode's title. For show 0 in round 3 the titles are "Episode 0 (3)", "Episode 1 (0)" and so
// on, while the publisher ids stay "0-0", "0-1", so a refresh meets known episodes of which one
// has changed.
feed::ParsedFeed feed_of(int show, int episodes, int round) {
    feed::ParsedFeed f;
    f.title = fmt::format("Show {}", show);
    f.artwork_url = fmt::format("https://cdn.example.com/{}.jpg", show);
    for (int i = 0; i < episodes; ++i) {
        feed::ParsedEpisode e;
        e.publisher_id = fmt::format("{}-{}", show, i);
        e.title = fmt::format("Episode {} ({})", i, i == 0 ? round : 0);
        e.enclosure_url = fmt::format("https://cdn.example.com/{}/{}.mp3", show, i);
        // The remainder keeps the day between 1 and 28, valid in any month: episode 27 falls on
        // the 28th and episode 28 on the 1st again.
        e.published_at = fmt::format("2024-01-{:02}T00:00:00+00:00", 1 + i % 28);
        e.show_notes = "<p>Notes</p>";
        e.chapters_url = fmt::format("https://cdn.example.com/{}/{}.json", show, i);
        e.transcript_links.push_back({fmt::format("https://cdn.example.com/{}/{}.vtt", show, i), "text/vtt", "en", std::nullopt});
        f.episodes.push_back(std::move(e));
    }
    return f;
}

// What a worker does once per feed, over and over: after the first round, every statement it
// runs is one the connection has prepared already.
TEST(StatementCache, StoringFeedAfterFeedCompilesNothingNew) {
    struct Case {
        const char* name;
        // Returns void because ASSERT_TRUE leaves the enclosing function with a plain return. A
        // failure therefore ends that round, not the whole test.
        std::function<void(Store&, int)> round;
    };
    const Case cases[] = {
        {"the same feed refreshed",
         [](Store& s, int round) { ASSERT_TRUE(store::store_feed(s, "https://feeds.example.com/a", feed_of(0, 5, round))); }},
        {"an import, one outline at a time",
         [](Store& s, int round) {
             // A new address per round makes each one import a show the library does not have yet,
             // unlike the first case, which stores over the same feed.
             const std::string url = fmt::format("https://feeds.example.com/{}", round);
             ASSERT_TRUE(opml::import_opml(s, opml::write_opml({{"Show", url, std::nullopt, std::nullopt}})));
             ASSERT_TRUE(store::store_feed(s, url, feed_of(round, 5, round)));
         }},
    };
    for (const auto& c : cases) {
        Library lib;
        // Two rounds come before the count: round 0 meets an empty library and round 1 one that
        // already holds a feed, so the statements needed in either situation have been compiled.
        c.round(lib.s, 0);
        c.round(lib.s, 1);
        const auto compiled = lib.db().statements_compiled();
        for (int round = 2; round < 6; ++round) c.round(lib.s, round);
        EXPECT_EQ(lib.db().statements_compiled(), compiled) << c.name;
    }
}

TEST(Transactions, OneOpenedInsideAnotherIsAStepOfIt) {
    struct Case {
        const char* name;
        bool inner_commits;
        bool outer_commits;
        // Listed in the order the query sorts them, "inner" before "outer".
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"both commit", true, true, {"inner", "outer"}},
        {"the inner one rolls back", false, true, {"outer"}},
        {"the outer one rolls back", true, false, {}},
    };
    for (const auto& c : cases) {
        Library lib;
        auto& db = lib.db();
        ASSERT_TRUE(db.exec("CREATE TABLE t (v TEXT)"));
        {
            // The first transaction on a connection is a real one; the second, opened while it
            // runs, becomes a savepoint. Either rolls back when its object goes out of scope
            // without a commit, which is how the cases below choose their outcome.
            auto outer = *db::Transaction::immediate(db);
            EXPECT_FALSE(outer.is_savepoint());
            ASSERT_TRUE(db.execute("INSERT INTO t VALUES ('outer')"));
            {
                auto inner = *db::Transaction::immediate(db);
                EXPECT_TRUE(inner.is_savepoint()) << c.name;
                ASSERT_TRUE(db.execute("INSERT INTO t VALUES ('inner')"));
                if (c.inner_commits) {
                    ASSERT_TRUE(inner.commit()) << c.name;
                }
            }
            // Checked after the inner object is gone. Whether it committed or rolled back, the
            // savepoint must end without ending the transaction around it.
            EXPECT_TRUE(db.in_transaction()) << c.name << ": the outer one goes on";
            if (c.outer_commits) {
                ASSERT_TRUE(outer.commit()) << c.name;
            }
        }
        // The outer object has left its scope, so even the case that did not commit it must leave
        // the connection outside a transaction.
        EXPECT_FALSE(db.in_transaction()) << c.name;
        EXPECT_EQ(*db.query_all<std::string>("SELECT v FROM t ORDER BY v"), c.kept) << c.name;
    }
}

TEST(Transactions, AFailingStepInsideAGroupLeavesTheOthers) {
    Library lib;
    auto& db = lib.db();
    auto log = db.change_log();
    ASSERT_TRUE(db.exec("CREATE TABLE t (v TEXT NOT NULL)"));
    // Read after the table was created, so that commit is not counted with the group's.
    const auto before = log->generation();
    auto step = [&](std::optional<std::string> value) {
        return db::with_immediate(db, [&]() -> Result<void> {
            // For a null value this insert still succeeds, with 'half of none'. The next one then
            // breaks the NOT NULL rule, so undoing the step must also take back a row that was
            // already written.
            TRY(db.execute("INSERT INTO t VALUES ('half of ' || COALESCE(?1, 'none'))", value));
            TRY(db.execute("INSERT INTO t VALUES (?1)", value)); // NULL breaks the step
            return {};
        });
    };
    ASSERT_TRUE(db::with_immediate(db, [&]() -> Result<void> {
        // TRY passes a failure on and would end the group; the failing step stands in EXPECT_FALSE
        // instead, so its error goes no further and the group carries on to "b".
        TRY(step("a"));
        EXPECT_FALSE(step(std::nullopt));
        TRY(step("b"));
        EXPECT_EQ(log->generation(), before) << "nothing is published before the group commits";
        return {};
    }));
    // Two good steps leave two rows each. The missing 'half of none' shows that the failed step
    // was undone whole.
    EXPECT_EQ(*db.query_all<std::string>("SELECT v FROM t ORDER BY v"),
              (std::vector<std::string>{"a", "b", "half of a", "half of b"}));
    EXPECT_EQ(log->generation(), before + 1) << "one commit for the group";
}

namespace damaged {

// A missing file and an empty one both give an empty string, so a log that does not exist compares
// equal to an empty one. With the error code, a failed existence check counts as missing instead
// of throwing.
std::string bytes_of(const std::filesystem::path& p) {
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) return {};
    return test_support::read_file(p);
}

// A file of many pages whose middle is scribbled over once every connection has closed.
std::filesystem::path damaged_file(const TempDir& dir, int rows = 400) {
    const auto path = dir / "damaged.sqlite";
    {
        // The store must close before the scribbling: while it is open, rows may still sit in the
        // log, and reads would take those pages from there instead of the damaged file.
        auto s = *Store::open(path);
        EXPECT_TRUE(s.db().exec("CREATE TABLE t (n INTEGER PRIMARY KEY, body TEXT)"));
        EXPECT_TRUE(db::with_immediate(s.db(), [&]() -> Result<void> {
            // 400 rows of 900 bytes make some 360,000 bytes, so 16 KiB in the middle fall among
            // the rows of t. The schema at the front of the file stays readable, which lets later
            // stores open it.
            for (int i = 0; i < rows; ++i) TRY(s.db().execute("INSERT INTO t (body) VALUES (?1)", std::string(900, 'a' + i % 26)));
            return {};
        }));
    }
    test_support::scribble_over_middle(path, 16 * 1024);
    return path;
}

} // namespace damaged

// A commit that leaves the log past the size of SQLite's automatic checkpoint copies it into the
// file, as SQLite's own would; while a long write runs, neither its commits nor another
// connection's (the window's, which would hold a key for the whole log) copy it: the long write
// does at its end, which leaves its commits on the disk and its connection as it found it.
TEST(LongWrite, CopiesTheLogItselfWhileNoOtherCommitDoes) {
    test_support::count_sqlite_writes();
    Library lib;
    Store window = *Store::open(lib.path);
    ASSERT_TRUE(lib.db().exec("CREATE TABLE t (v BLOB)"));
    // In write-ahead mode a commit goes to the log, so a sync of the database file itself marks a
    // copy of the log into it.
    auto copies = [] { return test_support::sqlite_writes().database_syncs; };
    // About a hundred pages a commit.
    auto fill = [&](db::Connection& db) {
        return db::with_immediate(db, [&]() -> Result<void> {
            for (int i = 0; i < 25; ++i) TRY(db.execute("INSERT INTO t VALUES (randomblob(16000))"));
            return {};
        });
    };
    auto past_the_size = [](db::Connection& db) { return db.log_frames_to_copy() >= db::Connection::autocheckpoint_frames; };

    auto copied_before = copies();
    // Twelve commits of about a hundred pages come to some 1200, past SQLite's default of 1000 for
    // an automatic checkpoint, so at least one copy falls within the loop.
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(fill(lib.db()));
    EXPECT_GT(copies(), copied_before) << "without a long write, commits copy the log";
    EXPECT_FALSE(past_the_size(lib.db()));

    auto long_write = db::LongWrite::begin(lib.db());
    ASSERT_TRUE(long_write) << long_write.error().full();
    // 1 is NORMAL, under which a commit in write-ahead mode does not sync the log. The 2 expected
    // after finish() is FULL, the connection's setting from before.
    EXPECT_EQ(*lib.db().query_one<std::int64_t>("PRAGMA synchronous"), 1);
    copied_before = copies();
    const auto synced_before = test_support::sqlite_writes().wal_syncs;
    // Runs until the log is past the size rather than a fixed number of times, because the commits
    // above may have left some frames uncopied. The long write is told of a commit after it has
    // succeeded.
    while (!past_the_size(lib.db())) {
        ASSERT_TRUE(fill(lib.db()));
        long_write->committed();
    }
    EXPECT_EQ(test_support::sqlite_writes().wal_syncs, synced_before) << "the long write's commits do not wait for the disk";
    // A tiny commit is enough: the log is already past the size, so an ordinary commit on this
    // connection would be due to copy it.
    ASSERT_TRUE(db::with_immediate(window.db(), [&] { return window.db().execute("INSERT INTO t VALUES (1)"); }));
    EXPECT_TRUE(past_the_size(window.db()));
    EXPECT_EQ(copies(), copied_before) << "neither the long write's commits nor the window's copied the log";
    // Something must be waiting for the disk here, or the zero expected after finish() would prove
    // nothing.
    EXPECT_GT(test_support::sqlite_writes().wal_unsynced_bytes, 0u);

    ASSERT_TRUE(long_write->finish());
    EXPECT_EQ(copies(), copied_before + 1);
    EXPECT_EQ(lib.db().change_log()->log_state().frames, 1) << "copied whole, the log starts over with the copy's write";
    EXPECT_EQ(test_support::sqlite_writes().wal_unsynced_bytes, 0u) << "everything committed is on the disk";
    EXPECT_EQ(*lib.db().query_one<std::int64_t>("PRAGMA synchronous"), 2);
    // A fill adds 25 rows or none, so the count must divide by 25. The window's row is the integer
    // 1, whose length is 1, and the filter leaves it out.
    EXPECT_EQ(*lib.db().query_one<std::int64_t>("SELECT count(*) FROM t WHERE length(v) = 16000") % 25, 0);
}

TEST(DamagedFiles, OneConnectionMeetingTheDamageStopsEveryWriteToTheFile) {
    TempDir dir;
    const auto path = damaged::damaged_file(dir);
    // Opened before anything read the damage; another thread's connection, say.
    auto writer = *Store::open(path);
    auto reader = *Store::open(path);
    // Taken once both stores are open, so whatever opening does to the file or its log is part of
    // the snapshot, and before the read that meets the damage.
    const std::string file_before = damaged::bytes_of(path);
    const std::string wal_before = damaged::bytes_of(path.string() + "-wal");

    // Summing the lengths visits every row of t, so the scan cannot miss the scribbled pages.
    auto read = reader.db().query_one<std::int64_t>("SELECT sum(length(body)) FROM t");
    ASSERT_FALSE(read);
    const auto* cause = read.error().find<db::SqliteError>();
    ASSERT_NE(cause, nullptr) << read.error().full();
    EXPECT_TRUE(db::is_damage(*cause)) << read.error().full();
    // The writer has read nothing from t, yet it reports the reader's damage: the hold belongs to
    // the file and reaches connections that were open before.
    EXPECT_EQ(db::damage_of(writer.db()), std::optional<std::string>("database disk image is malformed"));

    struct Write {
        const char* name;
        std::function<Result<void>(db::Connection&)> run;
    };
    const Write writes[] = {
        {"insert", [](db::Connection& db) -> Result<void> {
             TRY(db.execute("INSERT INTO t (body) VALUES ('x')"));
             return {};
         }},
        {"batch", [](db::Connection& db) { return db.exec("DELETE FROM t WHERE n < 10"); }},
        {"transaction", [](db::Connection& db) {
             return db::with_immediate(db, [&]() -> Result<void> {
                 TRY(db.execute("UPDATE t SET body = 'y' WHERE n = 1"));
                 return {};
             });
         }},
        // Refused before SQLite sees the file: only the window, which shows the damage, opens it.
        {"a store opened now", [&](db::Connection&) -> Result<void> {
             auto late = TRY(Store::open(path));
             return late.db().exec("CREATE TABLE u (n INTEGER)");
         }},
        {"a store opened now to show it", [&](db::Connection&) -> Result<void> {
             auto late = TRY(Store::open(path, store::OpenOptions{.even_if_damaged = true}));
             return late.db().exec("CREATE TABLE u (n INTEGER)");
         }},
    };
    for (auto* store : {&writer, &reader}) {
        for (const auto& w : writes) {
            SCOPED_TRACE(w.name);
            auto wrote = w.run(store->db());
            ASSERT_FALSE(wrote);
            // A plain opening is refused by Store::open itself and has its own wording; the other
            // writes get as far as a connection. The names are compared as string views, since
            // comparing the character pointers would compare addresses.
            const std::string_view said = std::string_view(w.name) == std::string_view("a store opened now")
                                              ? "the library's file is damaged: database disk image is malformed"
                                              : db::refused_write_text;
            EXPECT_NE(wrote.error().full().find(said), std::string::npos) << wrote.error().full();
            EXPECT_TRUE(wrote.error().has<db::HeldDamaged>()) << wrote.error().full();
        }
    }
    { auto closing = std::move(writer); }
    { auto closing = std::move(reader); }
    // Compared after both stores have closed, because the last connection's close is when SQLite
    // would copy the log into the file and delete it.
    EXPECT_EQ(damaged::bytes_of(path), file_before) << "not a byte of the file changed";
    EXPECT_EQ(damaged::bytes_of(path.string() + "-wal"), wal_before);

    // A copy put in its place is another file; the damaged one itself takes writes once it is
    // known to read cleanly.
    const auto restored = dir / "restored.sqlite";
    // The copy holds the same scribbled bytes and still opens unheld, so the hold follows the file
    // and not its content.
    std::filesystem::copy_file(path, restored);
    auto copy = *Store::open(restored);
    EXPECT_EQ(db::damage_of(copy.db()), std::nullopt);
    EXPECT_TRUE(copy.db().exec("CREATE TABLE u (n INTEGER)"));
    auto again = *Store::open(path, store::OpenOptions{.even_if_damaged = true});
    EXPECT_TRUE(db::damage_of(again.db()));
    // This lifts the hold and mends nothing: the scribbled pages are still there, and the new
    // table works because making it does not need them.
    db::clear_damage(again.db());
    EXPECT_EQ(db::damage_of(again.db()), std::nullopt);
    EXPECT_TRUE(again.db().exec("CREATE TABLE u (n INTEGER)"));
}

namespace damaged {

// A damaged file whose log holds a commit the file does not: the rows of table u, written after
// the damage was scribbled and before anything met it.
struct LoggedDamage {
    std::filesystem::path path;
    // Kept open because closing the last connection would normally copy the log into the file. A
    // case that wants the close moves the store out into a local.
    Store writer;
};

LoggedDamage damaged_file_with_log(const TempDir& dir) {
    const auto path = damaged_file(dir);
    auto writer = *Store::open(path);
    EXPECT_TRUE(writer.db().exec("CREATE TABLE u (n INTEGER); INSERT INTO u VALUES (1), (2), (3);"));
    // Compiled and cached now, run again once the file is held.
    EXPECT_TRUE(writer.db().execute("PRAGMA wal_checkpoint(PASSIVE)"));
    // The checkpoint has copied rows 1 to 3 into the file, so this row is the commit that stands
    // in the log alone.
    EXPECT_TRUE(writer.db().exec("INSERT INTO u VALUES (4)"));
    EXPECT_FALSE(bytes_of(path.string() + "-wal").empty());
    return {path, std::move(writer)};
}

// Makes this connection read all of t and checks that the file is then known as damaged. The
// assertions leave just this helper, so its caller runs on after a failure.
void meet_the_damage(db::Connection& db) {
    auto read = db.query_one<std::int64_t>("SELECT sum(length(body)) FROM t");
    ASSERT_FALSE(read);
    ASSERT_TRUE(db::damage_of(db)) << read.error().full();
}

} // namespace damaged

// What could still copy a log into a held file: a close, a checkpoint asked for, a name of its own.
TEST(DamagedFiles, NoCloseCheckpointOrOtherNameWritesIntoAHeldFile) {
    struct Case {
        const char* name;
        std::function<void(damaged::LoggedDamage&, const TempDir&)> run;
    };
    const Case cases[] = {
        {"the connection meeting the damage closes at once",
         [](damaged::LoggedDamage& lib, const TempDir&) {
             damaged::meet_the_damage(lib.writer.db());
             auto closing = std::move(lib.writer);
         }},
        {"a checkpoint after a commit, once another connection met the damage",
         [](damaged::LoggedDamage& lib, const TempDir&) {
             // The writer has not met the damage itself here; it must refuse the checkpoint
             // because of what the reader found.
             auto reader = *Store::open(lib.path);
             damaged::meet_the_damage(reader.db());
             // The first text was already run through execute() while the file was not held, so
             // its cached statement must be refused as well as a fresh one. The second names the
             // schema and asks for another mode, and both also go through exec().
             for (auto sql : {"PRAGMA wal_checkpoint(PASSIVE)", "PRAGMA main.wal_checkpoint(TRUNCATE)"}) {
                 SCOPED_TRACE(sql);
                 EXPECT_FALSE(lib.writer.db().execute(sql));
                 EXPECT_FALSE(lib.writer.db().exec(sql));
             }
             auto stored = lib.writer.db().checkpoint_passive();
             EXPECT_FALSE(stored);
         }},
        {"a hard link of the held file",
         [](damaged::LoggedDamage& lib, const TempDir& dir) {
             damaged::meet_the_damage(lib.writer.db());
             { auto closing = std::move(lib.writer); }
             const auto link = dir / "linked.sqlite";
             std::filesystem::create_hard_link(lib.path, link);
             // The link changed the file's change time: no library opens by it before a check.
             auto refused = Store::open(link, store::OpenOptions{.even_if_damaged = true});
             ASSERT_FALSE(refused);
             EXPECT_TRUE(refused.error().has<db::NotChecked>()) << refused.error().full();
             // A connection of its own by that name is held all the same.
             auto other = db::Connection::open(link.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
             ASSERT_TRUE(other) << other.error().full();
             EXPECT_EQ(db::damage_of(*other), std::optional<std::string>("database disk image is malformed"));
             auto wrote = other->exec("INSERT INTO u VALUES (5)");
             ASSERT_FALSE(wrote);
             EXPECT_NE(wrote.error().full().find(db::refused_write_text), std::string::npos) << wrote.error().full();
             EXPECT_FALSE(other->exec("PRAGMA wal_checkpoint(PASSIVE)"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto lib = damaged::damaged_file_with_log(dir);
        const std::string file_before = damaged::bytes_of(lib.path);
        c.run(lib, dir);
        { auto closing = std::move(lib.writer); }
        // The writer has closed by now in each case, either within the case or just above.
        EXPECT_TRUE(damaged::bytes_of(lib.path) == file_before) << "not a byte of the file changed";
        // SQLite deletes the log on a last clean close. Here it must stay, because it holds a
        // committed row that the file lacks.
        EXPECT_FALSE(damaged::bytes_of(lib.path.string() + "-wal").empty()) << "its log is still beside it";
    }
}

// A new file never inherits the hold of a deleted one, though its inode number may be the same.
TEST(DamagedFiles, ANewFileInTheNameOfADeletedHeldOneIsNotHeld) {
    TempDir dir;
    const auto path = damaged::damaged_file(dir);
    {
        auto s = *Store::open(path);
        damaged::meet_the_damage(s.db());
    }
    // Whether a freed inode number is given out again is up to the file system, so one attempt
    // might not show it; twenty make it likelier. The log and its index are removed too, or the
    // new file would start beside those of the old one.
    for (int i = 0; i < 20; ++i) {
        std::filesystem::remove(path);
        std::filesystem::remove(path.string() + "-wal");
        std::filesystem::remove(path.string() + "-shm");
        auto fresh = Store::open(path);
        ASSERT_TRUE(fresh) << fresh.error().full();
        EXPECT_EQ(db::damage_of(fresh->db()), std::nullopt) << i;
        EXPECT_TRUE(fresh->db().exec("CREATE TABLE u (n INTEGER)")) << i;
    }
}

// A write begun before the damage was met commits nothing into the held file's log: a
// transaction open on another connection, a statement prepared before and run after, and a
// transaction of the connection that met the damage itself (an import's group whose storage
// failure was the damage).
TEST(DamagedFiles, NoCommitBegunBeforeTheDamageReachesTheHeldFile) {
    struct Case {
        const char* name;
        std::function<Result<void>(db::Connection& writer, db::Connection& reader)> run;
    };
    const Case cases[] = {
        {"a transaction open on another connection",
         [](db::Connection& writer, db::Connection& reader) -> Result<void> {
             // The rows run from 100 to 139, apart from the 1 to 4 already in u, so the count at
             // the end can tell whether any got in.
             auto tx = TRY(db::Transaction::immediate(writer));
             for (int i = 0; i < 40; ++i) TRY(writer.execute("INSERT INTO u VALUES (?1)", 100 + i));
             damaged::meet_the_damage(reader);
             return tx.commit();
         }},
        {"a statement prepared before, run after",
         [](db::Connection& writer, db::Connection& reader) -> Result<void> {
             // One statement without a transaction around it, so running it is also its commit. It
             // adds 101 to 140, which the same count covers.
             auto st = TRY(writer.prepare("WITH RECURSIVE s(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM s WHERE v < 40)"
                                          " INSERT INTO u SELECT v + 100 FROM s"));
             damaged::meet_the_damage(reader);
             return st.run();
         }},
        {"a transaction of the connection that meets the damage",
         [](db::Connection& writer, db::Connection&) -> Result<void> {
             auto tx = TRY(db::Transaction::immediate(writer));
             for (int i = 0; i < 40; ++i) TRY(writer.execute("INSERT INTO u VALUES (?1)", 100 + i));
             // The damage is met inside the connection's own open transaction; the commit that
             // follows must fail although its inserts succeeded.
             EXPECT_FALSE(writer.query_one<std::int64_t>("SELECT sum(length(body)) FROM t"));
             return tx.commit();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto lib = damaged::damaged_file_with_log(dir);
        auto reader = *Store::open(lib.path);
        const std::string wal_before = damaged::bytes_of(lib.path.string() + "-wal");
        auto wrote = c.run(lib.writer.db(), reader.db());
        ASSERT_FALSE(wrote) << "committed into a held file";
        // Refused as the file's; the connection that met the damage may hear of the damage itself.
        const auto* cause = wrote.error().find<db::SqliteError>();
        EXPECT_TRUE(wrote.error().has<db::HeldDamaged>() || (cause && db::is_damage(*cause))) << wrote.error().full();
        // A refused commit must not leave the transaction open.
        EXPECT_FALSE(lib.writer.db().in_transaction());
        // A held file can still be read, so the reader can look for rows that should not be there.
        EXPECT_EQ(*reader.db().query_one<std::int64_t>("SELECT count(*) FROM u WHERE n >= 100"), 0);
        { auto closing = std::move(lib.writer); }
        { auto closing = std::move(reader); }
        // Taken after both stores closed and compared with the log as it was before the case ran,
        // so rows written and then rolled back would show as well.
        EXPECT_TRUE(damaged::bytes_of(lib.path.string() + "-wal") == wal_before) << "the log took no commit";
    }
}

// Setting the damaged file's log aside: the log written for it goes with its index; an empty
// log holds nothing and stays; when the index cannot move, the failure says where the log went.
TEST(DamagedFiles, TheHeldFilesLogIsSetAsideAndSaysWhereItWent) {
    namespace fs = std::filesystem;
    TempDir dir;
    auto lib = damaged::damaged_file_with_log(dir);
    damaged::meet_the_damage(lib.writer.db());
    // Fetched while the connection is open, since it is asked for through the connection. The copy
    // outlives the store and is what set_aside_log_of() works from.
    const auto held = db::held_file_of(lib.writer.db());
    ASSERT_TRUE(held && held->log) << "the log written for it is known";
    { auto closing = std::move(lib.writer); }
    const fs::path shm = lib.path.string() + "-shm";
    // A normal last close would have removed the index along with the log; the next step needs it
    // to be there.
    ASSERT_TRUE(fs::exists(shm));

    // An index that cannot be moved: immutable, which even the superuser cannot rename.
    const std::string immutable = fmt::format("chattr +i '{}' 2>/dev/null", shm.string());
    if (std::system(immutable.c_str()) != 0) GTEST_SKIP() << "no immutable files here";
    auto failed = db::set_aside_log_of(*held, lib.path);
    (void)std::system(fmt::format("chattr -i '{}'", shm.string()).c_str());
    // Checked after the immutable flag is cleared again: an assertion leaving the test earlier
    // would leave a file that the directory's cleanup cannot delete.
    ASSERT_FALSE(failed);
    // The log's new name is known here just in part, so the directory is searched for that part,
    // and the full name found is then looked for in the error.
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().filename().string().find("-wal.of-damaged-file-") != std::string::npos) kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u) << "the log went aside";
    EXPECT_NE(failed.error().full().find(kept[0].filename().string()), std::string::npos) << failed.error().full();
    // The message must carry both halves: where the log is now, and which file could not follow
    // it.
    EXPECT_NE(failed.error().full().find("set aside " + shm.string()), std::string::npos) << failed.error().full();

    // An empty log where the held one was: nothing to keep, nothing moved.
    test_support::write_file(lib.path.string() + "-wal", "");
    auto none = db::set_aside_log_of(*held, lib.path);
    ASSERT_TRUE(none) << none.error().full();
    // Success with an empty value means that nothing was moved.
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(fs::exists(lib.path.string() + "-wal"));
}

// What else is damage: a file that is not a database, a table of the schema gone. Either opens
// only for the window, which shows it so.
TEST(DamagedFiles, AFileThatIsNotADatabaseOrLacksATableOpensHeld) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> spoil;
        std::string message;
    };
    const Case cases[] = {
        {"its first 100 bytes zeroed",
         [](const std::filesystem::path& p) {
             std::string bytes = test_support::read_file(p);
             // The first 100 bytes are the header of an SQLite database, which begins with the
             // text that marks the file as one.
             std::fill_n(bytes.begin(), 100, '\0');
             test_support::write_file(p, bytes);
         },
         "file is not a database"},
        {"the episodes table dropped",
         [](const std::filesystem::path& p) {
             auto s = *Store::open(p);
             // With foreign keys enforced, dropping a table first deletes its rows and can fail on
             // rows that refer to them, so enforcement goes off for this connection.
             ASSERT_TRUE(s.db().exec("PRAGMA foreign_keys = OFF; DROP TABLE episodes;"));
         },
         "no such table: episodes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "library.sqlite";
        { ASSERT_TRUE(Store::open(path)); }
        c.spoil(path);
        const std::string spoiled = damaged::bytes_of(path);

        // The first opening has to find the damage, the second meets a file already held; a caller
        // must get the same message and kind of error from both.
        for (int again = 0; again < 2; ++again) {
            SCOPED_TRACE(again == 0 ? "the opening that finds it" : "an opening once it is held");
            auto plain = Store::open(path);
            ASSERT_FALSE(plain);
            EXPECT_NE(plain.error().full().find(c.message), std::string::npos) << plain.error().full();
            EXPECT_TRUE(plain.error().has<db::HeldDamaged>()) << plain.error().full();
        }
        // Without create, a missing file would not be made anew, so what opens is the spoiled file
        // itself.
        auto held = Store::open(path, store::OpenOptions{.create = false, .even_if_damaged = true});
        ASSERT_TRUE(held) << held.error().full();
        EXPECT_EQ(db::damage_of(held->db()), std::optional<std::string>(c.message));
        EXPECT_FALSE(held->db().exec("CREATE TABLE v (n INTEGER)"));
        { auto closing = std::move(*held); }
        EXPECT_TRUE(damaged::bytes_of(path) == spoiled) << "not a byte of the file changed";
    }
}

// Whether the file at a held file's path is still the file held: a file of another content, or
// another file, is not; a file whose times alone moved still is.
TEST(DamagedFiles, AFileRestoredOverOrInPlaceOfAHeldOneIsTakenAsReplaced) {
    namespace fs = std::filesystem;
    // Sets the access and modification times back to those given. The change time cannot be set
    // this way and moves to the present, so it still tells that something happened.
    auto set_times = [](const fs::path& path, const struct stat& as) {
        const struct timespec times[2] = {as.st_atim, as.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path& path, const fs::path& backup)> restore;
        bool replaced;
    };
    const Case cases[] = {
        {"left as it is", [](const auto&, const auto&) {}, false},
        {"its times touched", [](const auto& path, const auto&) { ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0); },
         false},
        {"its mode changed",
         [](const auto& path, const auto&) {
             fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
         },
         false},
        {"a backup copied over it",
         [](const auto& path, const auto& backup) { fs::copy_file(backup, path, fs::copy_options::overwrite_existing); },
         true},
        {"a backup of the same size copied over it, its times set back",
         [&](const auto& path, const auto& backup) {
             struct stat before {};
             ASSERT_EQ(::stat(path.c_str(), &before), 0);
             fs::copy_file(backup, path, fs::copy_options::overwrite_existing);
             set_times(path, before);
         },
         true},
        {"a backup renamed into its place", [](const auto& path, const auto& backup) { fs::rename(backup, path); }, true},
        // What sync tools do: cp -p file tmp && mv tmp file. Another inode, the same content.
        {"its own bytes copied with its times and renamed into its place",
         [&](const auto& path, const auto&) {
             struct stat before {};
             ASSERT_EQ(::stat(path.c_str(), &before), 0);
             const fs::path copy = path.parent_path() / "copy.sqlite";
             fs::copy_file(path, copy);
             set_times(copy, before);
             fs::rename(copy, path);
         },
         false},
        {"removed", [](const auto& path, const auto&) { fs::remove(path); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = damaged::damaged_file(dir);
        // A backup of the same size with other rows in it.
        const auto backup = dir / "backup.sqlite";
        fs::copy_file(path, backup);
        {
            std::string bytes = test_support::read_file(backup);
            // Flips one bit 100 bytes before the end, so the backup keeps the size and differs in
            // a single byte.
            bytes[bytes.size() - 100] ^= 1;
            test_support::write_file(backup, bytes);
        }
        std::optional<db::HeldFile> held;
        {
            auto s = *Store::open(path);
            damaged::meet_the_damage(s.db());
            held = db::held_file_of(s.db());
        }
        ASSERT_TRUE(held);
        // A wait of zero only asks: the store has closed above, so the answer must be yes at once.
        EXPECT_TRUE(db::wait_until_unused(*held, std::chrono::milliseconds(0))) << "no connection reads it now";
        // Waits for the digest before anything is restored; otherwise the restored file might be
        // the one measured.
        const db::HeldFile measured = db::wait_until_measured(*held);
        ASSERT_EQ(measured.digest.size(), 32u) << "its content is measured";
        c.restore(path, backup);
        EXPECT_EQ(db::replaced_since(measured, path), c.replaced);
    }
}

// The digest belongs to the held file only when no write reached it while it was read: a backup
// copied over it meanwhile would leave a digest of the backup, taken for the held file's, and the
// held file's log read over the backup. A touch, a change of mode or the file's own bytes renamed
// over it meanwhile write nothing into it, and keep the digest.
TEST(DamagedFiles, ADigestIsKeptOnlyWhenNoWriteReachedTheFileWhileItWasRead) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const fs::path& path, const fs::path& backup)> meanwhile;
        bool kept;
        bool replaced;
    };
    const Case cases[] = {
        {"nothing", [](const auto&, const auto&) {}, true, false},
        {"a backup copied over it, its last page other",
         [](const auto& path, const auto& backup) { fs::copy_file(backup, path, fs::copy_options::overwrite_existing); },
         false, true},
        {"touched", [](const auto& path, const auto&) { ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0); },
         true, false},
        {"its mode changed",
         [](const auto& path, const auto&) {
             fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
         },
         true, false},
        {"its own bytes renamed over it",
         [](const auto& path, const auto&) {
             // Unlike the rename in the test above, the times are not carried over, so the content
             // has to show that it is the same file. The rename puts another inode at the path and
             // leaves the one being read as it was.
             const fs::path copy = path.parent_path() / "copy.sqlite";
             fs::copy_file(path, copy);
             fs::rename(copy, path);
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Past the first part the digest reads, so that the backup's last page is read from it.
        const auto path = damaged::damaged_file(dir, 3600);
        // 3600 rows of 900 bytes come to about 3.2 million bytes, past the 2 MiB (2,097,152 bytes)
        // required here. A smaller file might be read in one go, leaving nothing to change while
        // the reading is held.
        ASSERT_GT(fs::file_size(path), 2u << 20);
        const auto backup = dir / "backup.sqlite";
        fs::copy_file(path, backup);
        {
            std::string bytes = test_support::read_file(backup);
            bytes[bytes.size() - 100] ^= 1;
            test_support::write_file(backup, bytes);
        }
        // Set up before the damage is met, because measuring follows from that and must run into
        // the hold. The order is then fixed: wait until it is held, change the file, release it,
        // wait until it is done.
        test_support::HeldMeasuring measuring(path);
        std::optional<db::HeldFile> held;
        {
            auto s = *Store::open(path);
            damaged::meet_the_damage(s.db());
            held = db::held_file_of(s.db());
        }
        ASSERT_TRUE(held);
        ASSERT_TRUE(measuring.wait_held(std::chrono::seconds(60)));
        c.meanwhile(path, backup);
        measuring.release();
        ASSERT_TRUE(measuring.wait_done(std::chrono::seconds(60)));
        const db::HeldFile measured = db::wait_until_measured(*held);
        EXPECT_EQ(!measured.digest.empty(), c.kept);
        // In the backup case there is no digest to compare with, and the file must still be taken
        // as replaced.
        EXPECT_EQ(db::replaced_since(measured, path), c.replaced);
        auto record = db::read_record(path);
        // Two things can be absent: reading may fail, or it may succeed and find no record. The
        // message tells which.
        ASSERT_TRUE(record && *record) << (record ? "no record" : record.error().full());
        EXPECT_EQ((*record)->file.digest, measured.digest) << "the record says the same";
    }
}

} // namespace
