/*
 * Checks the log that tells readers which rows changed between two generations of a database.
 * Connections to the same file share one log, and a commit that changes rows moves its generation
 * on by one. rows_changed covers the commits after the first generation up to and including the
 * second, and answers nullopt when it cannot name the rows, which means the reader has to read the
 * whole table again. One test publishes to a log directly, the others go through a Store.
 */
#include "core/store/change_log.hpp"
#include "core/store/store.hpp"

#include "support/temp_dir.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using test_support::TempDir;

// Makes results comparable without relying on the order or uniqueness of reported rows. unique
// only drops neighbours, so the sort has to come first.
std::vector<std::int64_t> sorted(std::vector<std::int64_t> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

TEST(ChangeLog, CommitsOfEveryConnectionToTheFileAreSeenOnceDone) {
    TempDir dir;
    Store a = *Store::open(dir / "lib.sqlite");
    // The second store opens the same file under another name. Both must still get the same log,
    // so a log cannot be tied to the path as it was given.
    std::filesystem::create_symlink(dir / "lib.sqlite", dir / "other-name.sqlite");
    auto opened = Store::open(dir / "other-name.sqlite");
    ASSERT_TRUE(opened) << opened.error().full();
    Store b = std::move(*opened);
    const auto& log = a.db().change_log();
    ASSERT_EQ(log, b.db().change_log());
    ASSERT_TRUE(a.db().exec("INSERT INTO settings (key, value) VALUES ('k1', 'v'), ('k2', 'v')"));
    const auto first = log->generation();

    {
        auto tx = *db::Transaction::immediate(b.db());
        ASSERT_TRUE(b.db().execute("UPDATE settings SET value = 'w' WHERE key = 'k2'"));
        EXPECT_EQ(log->generation(), first) << "published before the commit";
        ASSERT_TRUE(tx.commit());
    }
    EXPECT_EQ(log->generation(), first + 1);
    const auto k2 = *b.db().query_one<std::int64_t>("SELECT rowid FROM settings WHERE key = 'k2'");
    EXPECT_EQ(*log->rows_changed("settings", first, first + 1), std::vector<std::int64_t>{k2});
    EXPECT_TRUE(log->table_changed("settings", first, first + 1));
    EXPECT_FALSE(log->table_changed("episodes", first, first + 1));
    // An empty range gives an empty list, which means nothing changed, and not nullopt, which
    // would mean reading everything.
    EXPECT_EQ(*log->rows_changed("settings", first + 1, first + 1), std::vector<std::int64_t>{});

    {
        auto tx = *db::Transaction::immediate(a.db());
        ASSERT_TRUE(a.db().execute("DELETE FROM settings"));
    } // rolled back: nothing to report
    EXPECT_EQ(log->generation(), first + 1);

    // A separate database has a log of its own.
    Store c = *Store::open(dir / "separate.sqlite");
    EXPECT_NE(c.db().change_log(), log);
}

TEST(ChangeLog, LargeCommitsAndForgottenCommitsMeanReadEverything) {
    db::ChangeLog log;
    const std::vector<std::string> tables = {"episodes", "queue_entries"};
    // Each pair is an index into tables and a row id, so this commit touches episodes 1 and 2 and
    // queue entry 7.
    log.publish(tables, {{0, 1}, {0, 2}, {1, 7}});
    EXPECT_EQ(sorted(*log.rows_changed("episodes", 0, 1)), (std::vector<std::int64_t>{1, 2}));
    log.publish(tables, {{0, db::ChangeLog::whole_table}});
    EXPECT_EQ(log.rows_changed("episodes", 0, 2), std::nullopt);
    EXPECT_EQ(log.rows_changed("episodes", 0, 1)->size(), 2u) << "the whole-table commit is not yet asked for";
    EXPECT_EQ(*log.rows_changed("queue_entries", 0, 2), std::vector<std::int64_t>{7});

    std::vector<std::pair<std::uint32_t, std::int64_t>> many;
    for (std::int64_t i = 0; i < 1000; ++i) many.emplace_back(1, i);
    // The division rounds down and one is added, so the entries published always exceed
    // max_entries and the oldest commits are dropped. These commits touch only queue_entries, yet
    // the question about episodes gets nullopt, because the forgotten part could have held
    // anything.
    for (std::size_t i = 0; i < db::ChangeLog::max_entries / many.size() + 1; ++i) log.publish(tables, many);
    EXPECT_EQ(log.rows_changed("episodes", 2, log.generation()), std::nullopt);
    EXPECT_TRUE(log.table_changed("episodes", 2, log.generation()));
    EXPECT_EQ(log.rows_changed("queue_entries", log.generation() - 1, log.generation())->size(), 1000u);
}

TEST(ChangeLog, EmptyingATableIsReportedAndVacuumForgetsEverything) {
    TempDir dir;
    Store s = *Store::open(dir / "lib.sqlite");
    ASSERT_TRUE(s.db().exec("INSERT INTO artwork_cache (url, path) VALUES ('u1', 'p1'), ('u2', 'p2')"));
    const auto& log = s.db().change_log();
    const auto before = log->generation();
    ASSERT_TRUE(s.db().exec("DELETE FROM artwork_cache")); // no WHERE, and nothing references the table
    EXPECT_EQ(sorted(*log->rows_changed("artwork_cache", before, log->generation())), (std::vector<std::int64_t>{1, 2}));
    const auto vacuumed = log->generation();
    // VACUUM may renumber rows, so row ids noted earlier can no longer be relied on, even for a
    // table that was not written to.
    ASSERT_TRUE(s.db().exec("VACUUM"));
    EXPECT_EQ(log->rows_changed("episodes", vacuumed, log->generation()), std::nullopt);
}

TEST(ChangeLog, OneCommitOfManyRowsCountsAsTheWholeTable) {
    TempDir dir;
    Store s = *Store::open(dir / "lib.sqlite");
    // All 9000 rows land in a single commit, which is past the point where rows are listed one by
    // one.
    ASSERT_TRUE(s.db().exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9000)"
                            " INSERT INTO settings (key, value) SELECT 'k' || i, 'v' FROM n"));
    const auto& log = s.db().change_log();
    EXPECT_EQ(log->rows_changed("settings", log->generation() - 1, log->generation()), std::nullopt);
}

} // namespace
