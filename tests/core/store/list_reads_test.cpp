// The list reads against the plain queries they replace. The reference queries below are the
// straightforward SQL of each list (one statement, the joins and sub-queries in SQL, the show
// notes in every row); the reads under test take other routes to the same rows (the notes read
// on demand, rows read in table order and sorted here, lists kept in memory between reloads and
// patched from the change log). Every list and its order must come out the same, on a fixture
// full of ties, gaps and odd artwork, and after every step of a long run of random edits made
// through the store and behind its back.

#include "core/store/cleanup.hpp"
#include "core/store/episodes.hpp"
#include "core/store/feed_store.hpp"
#include "core/store/library_lists.hpp"
#include "core/store/playback.hpp"
#include "core/services/queue.hpp"
#include "core/store/settings.hpp"

#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace store {
// Failures print the fields that differ, not the bytes of the record.
void PrintTo(const EpisodeRow& e, std::ostream* out) {
    *out << fmt::format("{{{} show {} \"{}\" \"{}\" {} len {} at {} pos {} played {} queued {} saved {} art {} \"{}\" current {}}}",
                        e.id, e.subscription_id, e.show_title, e.title, e.enclosure_url,
                        e.duration_ms ? fmt::format("{}", *e.duration_ms) : "-", e.published_at.value_or("-"),
                        e.position_ms, e.played, e.queued, e.saved,
                        e.artwork_path ? e.artwork_path->string() : "-", e.summary, e.current);
}
} // namespace store

namespace {

using test_support::TempDir;
namespace fs = std::filesystem;

// ---- the reference ------------------------------------------------------------------------

#define REFERENCE_COLUMNS                                                                                \
    "e.id, e.subscription_id, s.title, e.title, e.enclosure_url,"                                        \
    " COALESCE(e.measured_duration_ms, e.duration_ms), e.published_at, e.show_notes,"                    \
    " COALESCE(p.position_ms, 0), e.played,"                                                             \
    " EXISTS(SELECT 1 FROM queue_entries qe WHERE qe.episode_id = e.id),"                                \
    " EXISTS(SELECT 1 FROM saved_episodes sve WHERE sve.episode_id = e.id),"                             \
    " (SELECT path FROM artwork_cache WHERE url = e.artwork_url),"                                       \
    " (SELECT path FROM artwork_cache WHERE url = s.artwork_url),"                                       \
    " e.summary, e.current"
// The inner join on subscriptions drops an episode whose show row is gone, which is why the lists
// must not show it either. The left join keeps an episode without a checkpoint, and the columns
// then give it position 0. Both macros rely on the aliases e, s and p, so a query that writes its
// own joins has to name the tables the same way.
#define REFERENCE_FROM                                                                                   \
    " FROM episodes e JOIN subscriptions s ON s.id = e.subscription_id"                                  \
    " LEFT JOIN playback_checkpoints p ON p.episode_id = e.id"

// A row and its show notes side by side. The notes stay outside the row so that rows can be
// compared whole, while the notes are checked one episode at a time.
struct Reference {
    store::EpisodeRow row;
    std::string notes;
};

// Reads sixteen columns starting at c, in exactly the order of REFERENCE_COLUMNS; a column added
// or moved there must be moved here too. Callers with columns of their own in front pass the
// offset, 1 for the saved list and 2 for the queue. The memo may be null.
Reference reference_row(const db::Statement& st, int c, store::ArtworkMemo* memo) {
    Reference r;
    auto& e = r.row;
    e.id = *st.get<std::string>(c++);
    e.subscription_id = *st.get<std::string>(c++);
    e.show_title = *st.get<std::string>(c++);
    e.title = *st.get<std::string>(c++);
    e.enclosure_url = *st.get<std::string>(c++);
    e.duration_ms = *st.get<std::optional<std::int64_t>>(c++);
    e.published_at = *st.get<std::optional<std::string>>(c++);
    r.notes = *st.get<std::string>(c++);
    e.position_ms = *st.get<std::int64_t>(c++);
    e.played = *st.get<bool>(c++);
    e.queued = *st.get<bool>(c++);
    e.saved = *st.get<bool>(c++);
    // Both paths are taken into locals first because the order in which function arguments are
    // evaluated is not fixed. With the two c++ reads inside the call, the episode's file and the
    // show's file could change places.
    auto episode_file = *st.get<std::optional<std::string>>(c++);
    auto show_file = *st.get<std::optional<std::string>>(c++);
    e.artwork_path = store::choose_artwork(episode_file, show_file, memo);
    e.summary = *st.get<std::string>(c++);
    e.current = *st.get<bool>(c++);
    return r;
}

// Runs one reference query, with the arguments bound in order from ?1. The SQL must select
// REFERENCE_COLUMNS from the first column on.
template <class... A>
std::vector<Reference> reference_list(Store& s, const char* sql, const A&... args) {
    auto st = *s.db().prepare(sql);
    // An EXPECT, since the ASSERT macros return without a value and so cannot be used in a
    // function that returns one.
    EXPECT_TRUE(st.bind_all(args...));
    // The memo lives for this one list. The edits replace artwork files on disk, so an answer kept
    // from an earlier list could be out of date.
    store::ArtworkMemo memo;
    std::vector<Reference> rows;
    while (*st.step()) rows.push_back(reference_row(st, 0, &memo));
    return rows;
}

// SQLite counts NULL as smaller than any value, so undated episodes come last in this descending
// order. Episodes with the same date come out with the highest rowid first.
std::vector<Reference> reference_all(Store& s) {
    return reference_list(s, "SELECT " REFERENCE_COLUMNS REFERENCE_FROM " ORDER BY e.published_at DESC, e.rowid DESC");
}

// The episodes of one show in the direction its settings ask for. Ascending order also turns the
// gaps and ties around: undated episodes come first, and equal dates go by rising rowid.
std::vector<Reference> reference_show(Store& s, const std::string& show, bool current_unplayed_only) {
    // The COALESCE covers two cases at once: a show without a settings row, such as s1 in the
    // fixture, and a row whose sort setting is NULL, such as s3. Both mean newest first.
    const bool oldest_first = *s.db().query_one<bool>(
        "SELECT COALESCE((SELECT sort_oldest_first FROM subscription_settings WHERE subscription_id = ?1), 0)", show);
    const char* filter = current_unplayed_only ? " AND e.current = 1 AND e.played = 0" : "";
    const char* order = oldest_first ? " ORDER BY e.published_at ASC, e.rowid ASC" : " ORDER BY e.published_at DESC, e.rowid DESC";
    const std::string sql = fmt::format("SELECT " REFERENCE_COLUMNS REFERENCE_FROM " WHERE e.subscription_id = ?1{}{}", filter, order);
    return reference_list(s, sql.c_str(), show);
}

// The checkpoint join is an inner one here, so an episode that has none cannot appear. Checkpoints
// with the same updated_at are ordered by descending episode rowid, which decides who is kept when
// the limit falls inside a tie. A limit of 0 gives an empty list.
std::vector<Reference> reference_in_progress(Store& s, std::int64_t limit) {
    return reference_list(s,
                          "SELECT " REFERENCE_COLUMNS " FROM episodes e JOIN subscriptions s ON s.id = e.subscription_id"
                          " JOIN playback_checkpoints p ON p.episode_id = e.id"
                          " WHERE p.position_ms > 0 AND e.played = 0 AND e.current = 1"
                          " ORDER BY p.updated_at DESC, e.rowid DESC LIMIT ?1",
                          limit);
}

// The saved list and the queue list: their own columns, then the episode's. The saved list is
// (saved_at, row); the queue list ("entry id/position", row).
std::vector<std::pair<std::string, Reference>> reference_saved(Store& s) {
    // Ties in saved_at go to the later saved row. In the fixture e05 and e06 share a time and e20
    // is older, so the order is e06, e05, e20.
    auto st = *s.db().prepare("SELECT sv.saved_at, " REFERENCE_COLUMNS
                              " FROM saved_episodes sv JOIN episodes e ON e.id = sv.episode_id"
                              " JOIN subscriptions s ON s.id = e.subscription_id"
                              " LEFT JOIN playback_checkpoints p ON p.episode_id = e.id"
                              " ORDER BY sv.saved_at DESC, sv.rowid DESC");
    std::vector<std::pair<std::string, Reference>> rows;
    while (*st.step()) rows.emplace_back(*st.get<std::string>(0), reference_row(st, 1, nullptr));
    return rows;
}

std::vector<std::pair<std::string, Reference>> reference_queue(Store& s) {
    // Positions may repeat, and the entry inserted first then comes first. The fixture has q1 at
    // 1, q2 at 0 and q3 at 1, which gives q2/0, q1/1, q3/1.
    auto st = *s.db().prepare("SELECT q.id, q.position, " REFERENCE_COLUMNS
                              " FROM queue_entries q JOIN episodes e ON e.id = q.episode_id"
                              " JOIN subscriptions s ON s.id = e.subscription_id"
                              " LEFT JOIN playback_checkpoints p ON p.episode_id = e.id"
                              " ORDER BY q.position ASC, q.rowid ASC");
    std::vector<std::pair<std::string, Reference>> rows;
    while (*st.step()) {
        rows.emplace_back(fmt::format("{}/{}", *st.get<std::string>(0), *st.get<std::int64_t>(1)),
                          reference_row(st, 2, nullptr));
    }
    return rows;
}

// One row per show, with or without episodes or settings: both grouped sub-queries and the
// settings are left joined, and their missing numbers become 0. The ORDER BY text is the store's
// own constant and uses the aliases of this query. A mistake inside that constant would therefore
// appear on both sides of the comparison.
std::vector<store::SubscriptionSummary> reference_subscriptions(Store& s, store::SubscriptionOrder order) {
    const std::string sql = fmt::format(
        "SELECT s.id, s.title, s.feed_url, (SELECT path FROM artwork_cache WHERE url = s.artwork_url),"
        " COALESCE(counts.unplayed, 0), COALESCE(ss.pinned, 0), s.description, s.author"
        " FROM subscriptions s"
        " LEFT JOIN (SELECT subscription_id, COUNT(*) AS unplayed FROM episodes"
        " WHERE played = 0 AND current = 1 GROUP BY subscription_id) counts ON counts.subscription_id = s.id"
        " LEFT JOIN (SELECT subscription_id, MAX(published_at) AS newest FROM episodes GROUP BY subscription_id)"
        " latest ON latest.subscription_id = s.id"
        " LEFT JOIN subscription_settings ss ON ss.subscription_id = s.id {}",
        order == store::SubscriptionOrder::ByActivity ? store::SUBSCRIPTIONS_BY_ACTIVITY : store::SUBSCRIPTIONS_BY_TITLE);
    auto st = *s.db().prepare(sql);
    std::vector<store::SubscriptionSummary> rows;
    while (*st.step()) {
        store::SubscriptionSummary r;
        r.id = *st.get<std::string>(0);
        r.title = *st.get<std::string>(1);
        r.feed_url = *st.get<std::string>(2);
        // A show has no episode picture to prefer, so the first argument is empty and the choice
        // rests on the show's cached file alone.
        r.artwork_path = store::choose_artwork(std::nullopt, *st.get<std::optional<std::string>>(3), nullptr).to_optional();
        r.unplayed_count = *st.get<std::uint64_t>(4);
        r.pinned = *st.get<bool>(5);
        r.description = *st.get<std::string>(6);
        r.author = *st.get<std::string>(7);
        rows.push_back(std::move(r));
    }
    return rows;
}

// The episode, queue and unplayed totals count table rows without joining the shows, so episodes
// left behind by a deleted show still count here although no list has them. The in-progress total
// uses the same three conditions as the in-progress list, but no limit. The order of the six
// values must follow the fields of LibraryCounts.
store::LibraryCounts reference_counts(Store& s) {
    auto [a, b, c, d, e, f] = *s.db().query_one<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                                                std::uint64_t, std::uint64_t>(
        "SELECT (SELECT COUNT(*) FROM subscriptions), (SELECT COUNT(*) FROM episodes),"
        " (SELECT COUNT(*) FROM queue_entries), (SELECT COUNT(*) FROM saved_episodes),"
        " (SELECT COUNT(*) FROM playback_checkpoints p JOIN episodes e ON e.id = p.episode_id"
        " WHERE p.position_ms > 0 AND e.played = 0 AND e.current = 1),"
        " (SELECT COUNT(*) FROM episodes WHERE current = 1 AND played = 0)");
    return {a, b, c, d, e, f};
}

// Drops the notes and keeps the order, so that one vector comparison checks both the content and
// the sequence of a list.
std::vector<store::EpisodeRow> rows_of(const std::vector<Reference>& refs) {
    std::vector<store::EpisodeRow> rows;
    for (const auto& r : refs) rows.push_back(r.row);
    return rows;
}

// Ids are compared before whole rows, so a wrong order or a missing row shows up as a short list
// of ids.
std::vector<std::string> ids(const std::vector<store::EpisodeRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
}

// Every list of the store against its reference; `lists`, when given, was refreshed just now.
void expect_same_lists(Store& s, const store::LibraryLists* lists, const std::string& when) {
    // Names the step in each failure reported below, including those from the loops.
    SCOPED_TRACE(when);
    const auto all = reference_all(s);
    const auto all_rows = rows_of(all);
    auto listed = store::all_episodes(s);
    // An ASSERT leaves only this helper, not the test that called it. A caller that goes on to
    // further steps has to ask for failures itself.
    ASSERT_TRUE(listed) << listed.error().full();
    EXPECT_EQ(ids(*listed), ids(all_rows));
    EXPECT_EQ(*listed, all_rows);
    // The listed rows carry no notes, so each episode's notes are fetched by its id and compared
    // with the ones the reference query read along with the row.
    for (const auto& r : all) EXPECT_EQ(*store::episode_notes(s, r.row.id), r.notes) << r.row.id;

    const auto shows = *s.db().query_all<std::string>("SELECT id FROM subscriptions");
    for (const auto& show : shows) {
        for (bool filtered : {false, true}) {
            EXPECT_EQ(*store::show_episodes(s, show, filtered), rows_of(reference_show(s, show, filtered)))
                << show << (filtered ? " current unplayed" : "");
        }
    }
    // The three limits cover a list that fits, one that is cut, possibly in the middle of a tie,
    // and an empty one.
    for (std::int64_t limit : {200, 3, 0}) {
        EXPECT_EQ(*store::in_progress_episodes(s, static_cast<std::uint64_t>(limit)),
                  rows_of(reference_in_progress(s, limit)))
            << "in progress, limit " << limit;
    }
    const auto saved = reference_saved(s);
    const auto saved_list = *store::saved_episodes(s);
    // The sizes must agree before the loop indexes both lists with the same i.
    ASSERT_EQ(saved_list.size(), saved.size());
    // Collected in saved order. It checks the plain id read here and the ids of the kept lists
    // further down.
    std::vector<std::string> saved_ids;
    for (std::size_t i = 0; i < saved.size(); ++i) {
        EXPECT_EQ(saved_list[i].saved_at, saved[i].first);
        EXPECT_EQ(saved_list[i].episode, saved[i].second.row);
        saved_ids.push_back(saved[i].second.row.id);
    }
    EXPECT_EQ(*store::saved_episode_ids(s), saved_ids);
    const auto queued = reference_queue(s);
    const auto queue_list = *queue::queued_episodes(s);
    ASSERT_EQ(queue_list.size(), queued.size());
    for (std::size_t i = 0; i < queued.size(); ++i) {
        EXPECT_EQ(fmt::format("{}/{}", queue_list[i].entry_id, queue_list[i].position), queued[i].first);
        EXPECT_EQ(queue_list[i].episode, queued[i].second.row);
        // The read of a single episode must give the same row as the list does, here tried on the
        // queued episodes.
        EXPECT_EQ(*store::load_episode_row(s, queued[i].second.row.id), queued[i].second.row);
    }
    for (auto order : {store::SubscriptionOrder::ByActivity, store::SubscriptionOrder::ByTitle}) {
        EXPECT_EQ(*store::subscriptions(s, order), reference_subscriptions(s, order));
    }
    EXPECT_EQ(*store::library_counts(s), reference_counts(s));

    // Without kept lists only the direct reads are checked.
    if (!lists) return;
    EXPECT_EQ(ids(lists->episodes()), ids(all_rows));
    EXPECT_EQ(lists->episodes(), all_rows);
    // Every listed episode by its id; none for an id the lists do not show (an episode whose
    // show is gone, one removed, one that never was).
    for (const auto& row : all_rows) {
        const auto* found = lists->find(row.id);
        // Stops here on a null pointer, which the next line would otherwise dereference.
        ASSERT_NE(found, nullptr) << row.id;
        EXPECT_EQ(*found, row);
    }
    // These episodes are still in the table, but their show is not. The join leaves them out of
    // every reference list, so a lookup by id must not find them either.
    const auto unlisted = *s.db().query_all<std::string>(
        "SELECT id FROM episodes WHERE subscription_id NOT IN (SELECT id FROM subscriptions)");
    for (const auto& id : unlisted) EXPECT_EQ(lists->find(id), nullptr) << id;
    EXPECT_EQ(lists->find("no such episode"), nullptr);
    EXPECT_EQ(lists->find(""), nullptr);
    // The kept lists hand out pointers to rows. Copying the rows makes the comparison go by value;
    // comparing the vectors of pointers would only compare addresses.
    auto picked = [](const std::vector<const store::EpisodeRow*>& rows) {
        std::vector<store::EpisodeRow> out;
        for (const auto* row : rows) out.push_back(*row);
        return out;
    };
    // Filters the full list and keeps its order. The kept rows of a show, of the queue and of the
    // saved episodes are thus expected in library order, newest first, and not by the show's sort
    // setting, the queue position or the saved time.
    auto where = [&](auto keep) {
        std::vector<store::EpisodeRow> out;
        std::copy_if(all_rows.begin(), all_rows.end(), std::back_inserter(out), keep);
        return out;
    };
    for (const auto& show : shows) {
        EXPECT_EQ(picked(lists->show_rows(show)), where([&](const auto& r) { return r.subscription_id == show; })) << show;
    }
    EXPECT_EQ(picked(lists->queued_rows()), where([](const auto& r) { return r.queued; }));
    EXPECT_EQ(picked(lists->saved_rows()), where([](const auto& r) { return r.saved; }));
    // Unlike saved_rows just above, the ids follow the saved time, latest first.
    EXPECT_EQ(lists->saved_ids(), saved_ids);
    for (std::int64_t limit : {200, 3, 0}) {
        EXPECT_EQ(*lists->in_progress(static_cast<std::uint64_t>(limit)), rows_of(reference_in_progress(s, limit)))
            << "kept in progress, limit " << limit;
    }
    for (auto order : {store::SubscriptionOrder::ByActivity, store::SubscriptionOrder::ByTitle}) {
        EXPECT_EQ(*store::subscriptions(s, order, *lists), reference_subscriptions(s, order));
        // Rows read earlier, in any order and with old counts, come out the same once recounted.
        auto earlier = *store::subscriptions(s, order, *lists);
        // Turning the rows around shows that the recount sorts again, and the count of 999 shows
        // that it replaces each number, including those that should be 0.
        std::reverse(earlier.begin(), earlier.end());
        for (auto& row : earlier) row.unplayed_count = 999;
        store::recount_subscriptions(earlier, order, *lists);
        EXPECT_EQ(earlier, reference_subscriptions(s, order));
    }
    EXPECT_EQ(*store::library_counts(s, *lists), reference_counts(s));
}

// ---- the fixture --------------------------------------------------------------------------

struct Library {
    // The directory is declared before the store because members are built in this order and
    // destroyed in reverse. The path exists when the store opens its file, and the store is closed
    // before the directory goes.
    TempDir dir;
    Store s = *Store::open(dir / "lib.sqlite");
    // A fixed seed gives the same sequence of draws on every run, so a failing step can be reached
    // again.
    std::mt19937 random{20241226};

    // An ASSERT in here ends only exec, and the caller carries on with its next line.
    void exec(const std::string& sql) { ASSERT_TRUE(s.db().exec(sql)) << sql; }
    // Makes a file of an exact size without composing its content: it is written empty and then
    // stretched, and the added part reads as zeros. Using a name again changes the size of the
    // file under the same path.
    std::string file(const std::string& name, std::uintmax_t bytes) {
        const auto path = dir / name;
        test_support::write_file(path, "");
        fs::resize_file(path, bytes);
        return path.string();
    }
    // A number from 0 to n - 1. n must be at least 1, since a distribution from 0 to -1 is not
    // valid.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
    // A random value from the first column of the query. An empty result gives an empty string,
    // which also keeps pick from being called with 0.
    std::string any(const char* sql) {
        auto all = *s.db().query_all<std::string>(sql);
        return all.empty() ? std::string() : all[static_cast<std::size_t>(pick(static_cast<int>(all.size())))];
    }
};

// Four shows, two of them with the same title and one in lower case (byte order puts it last);
// dates from a small set, so that many tie, and a few missing; artwork files that are usable,
// empty, exactly or just over 5 MiB, or missing.
void seed(Library& lib) {
    lib.exec("INSERT INTO subscriptions (id, feed_url, title, artwork_url, description, author) VALUES"
             " ('s1', 'https://a.example/f', 'Alpha', 'https://img/a', 'about a', 'Ann'),"
             " ('s2', 'https://b.example/f', 'alpha', 'https://img/b', '', ''),"
             " ('s3', 'https://c.example/f', 'Alpha', 'https://img/gone', '', ''),"
             " ('s0', 'https://d.example/f', 'Empty', NULL, '', '')");
    const std::string usable = lib.file("usable.jpg", 100);
    const std::string limit = lib.file("limit.jpg", 5 * 1024 * 1024);
    const std::string over = lib.file("over.jpg", 5 * 1024 * 1024 + 1);
    const std::string empty = lib.file("empty.jpg", 0);
    const std::string other = lib.file("other.jpg", 1);
    // Show s1 gets the 100-byte file, s2 the one that is a byte over 5 MiB, and s3 a path where no
    // file was made. The episode pictures e1, e2 and e3 get the file of exactly 5 MiB, the empty
    // one and the one-byte one.
    ASSERT_TRUE(lib.s.db().execute("INSERT INTO artwork_cache (url, path) VALUES ('https://img/a', ?1),"
                                   " ('https://img/b', ?2), ('https://img/gone', ?3), ('https://img/e1', ?4),"
                                   " ('https://img/e2', ?5), ('https://img/e3', ?6)",
                                   usable, over, (lib.dir / "missing.jpg").string(), limit, empty, other));
    // The first and fourth dates are equal, so every third episode ties with the others of that
    // kind. The date with .5 differs from them first at the character after the seconds, where '.'
    // sorts above '+' in byte order, so as text it also comes out as the later one.
    const char* dates[] = {"'2024-01-01T00:00:00+00:00'", "'2024-01-01T00:00:00.5+00:00'", "'2023-12-31T23:59:59+00:00'",
                           "'2024-01-01T00:00:00+00:00'", "NULL", "'2025-06-01T08:00:00+00:00'"};
    // NULL leaves an episode without a picture of its own, and the last address has no row in the
    // artwork cache, so these are two different ways of having no episode file.
    const char* art[] = {"NULL", "'https://img/e1'", "'https://img/e2'", "'https://img/e3'", "'https://img/none'"};
    for (int i = 0; i < 40; ++i) {
        // The test for 7 comes first, so 0 and 21 go to s3 although 3 divides them too. That makes
        // 6 episodes for s3, 12 for s2 and 22 for s1; s0 stays empty.
        const char* show = i % 7 == 0 ? "s3" : i % 3 == 0 ? "s2" : "s1";
        // The fields repeat with different periods, so their values meet in many combinations.
        // Episode 7, for example, belongs to s3, has the .5 date, is unplayed and current, and
        // points at the empty picture file. Its duration is 7000 but its measured one is 777 + 7 =
        // 784, and 784 is what the lists must show.
        lib.exec(fmt::format(
            "INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, duration_ms, published_at,"
            " show_notes, summary, played, current, artwork_url, measured_duration_ms) VALUES"
            " ('e{:02}', '{}', 'p{}', 'Episode {}', 'https://cdn/{}.mp3', {}, {}, '<p>notes of {}</p>', 'sum {}',"
            " {}, {}, {}, {})",
            i, show, i, i, i, i % 4 == 0 ? "NULL" : fmt::format("{}", 1000 * i), dates[i % 6], i, i, i % 5 == 0 ? 1 : 0,
            i % 9 == 0 ? 0 : 1, art[i % 5], i % 6 == 1 ? fmt::format("{}", 777 + i) : "NULL"));
    }
    // Here e02 is out of the in-progress list for its position 0, e09 because it is not current,
    // and e10 because it is played. What remains is e13, e04, e11, e03, e01, where the last three
    // share a time and fall back on the rowid. A limit of 3 cuts through that tie and keeps e11.
    lib.exec("INSERT INTO playback_checkpoints (episode_id, session_id, position_ms, updated_at) VALUES"
             " ('e01', 's', 10, '2024-03-01T00:00:00.000Z'), ('e02', 's', 0, '2024-03-02T00:00:00.000Z'),"
             " ('e03', 's', 30, '2024-03-01T00:00:00.000Z'), ('e04', 's', 40, '2024-03-03T00:00:00.000Z'),"
             " ('e09', 's', 90, '2024-03-04T00:00:00.000Z'), ('e10', 's', 5, '2024-03-05T00:00:00.000Z'),"
             " ('e11', 's', 11, '2024-03-01T00:00:00.000Z'), ('e13', 's', 13, '2024-03-06T00:00:00.000Z');"
             "INSERT INTO queue_entries (id, episode_id, position) VALUES ('q1', 'e05', 1), ('q2', 'e01', 0),"
             " ('q3', 'e07', 1);"
             "INSERT INTO saved_episodes (episode_id, saved_at) VALUES ('e05', '2024-02-01T00:00:00.000Z'),"
             " ('e06', '2024-02-01T00:00:00.000Z'), ('e20', '2024-01-01T00:00:00.000Z');"
             "INSERT INTO subscription_settings (subscription_id, pinned, sort_oldest_first) VALUES"
             " ('s2', NULL, 1), ('s3', 0, NULL);");
}

// Checks the lists on the fixture as seeded, then after one change to the settings and dates that
// matters for the order of the shows.
TEST(ListReads, EveryListMatchesItsPlainQuery) {
    Library lib;
    seed(lib);
    store::LibraryLists lists;
    ASSERT_TRUE(lists.refresh(lib.s));
    expect_same_lists(lib.s, &lists, "seeded");

    // Pinned and without any episode: first; an undated-only show sorts with the empty ones.
    lib.exec("INSERT INTO subscription_settings (subscription_id, pinned) VALUES ('s0', 1);"
             "UPDATE episodes SET published_at = NULL WHERE subscription_id = 's3'");
    ASSERT_TRUE(lists.refresh(lib.s));
    expect_same_lists(lib.s, &lists, "pinned empty show, undated show");
    // The expected show is written out here because the reference takes its ORDER BY from the
    // store and could not reveal a wrong rule. Only s0 is pinned: s2 has NULL there, s3 has 0 and
    // s1 has no settings row.
    EXPECT_EQ(store::subscriptions(lib.s, store::SubscriptionOrder::ByActivity, lists)->front().id, "s0");
}

// A long random run in which one LibraryLists object lives through all the edits. An error in
// following a change can therefore also surface several steps after the edit that caused it.
TEST(ListReads, KeptListsFollowEveryKindOfEdit) {
    Library lib;
    seed(lib);
    // A second connection writes too, as the workers do.
    Store other = *Store::open(lib.dir / "lib.sqlite");
    store::LibraryLists lists;
    ASSERT_TRUE(lists.refresh(lib.s));
    // Draws a new episode at each call, and reads through the first connection whichever one does
    // the writing. An edit that needs the same episode twice has to keep the id.
    auto episode = [&] { return lib.any("SELECT id FROM episodes"); };
    auto show = [&] { return lib.any("SELECT id FROM subscriptions"); };
    // Shared by all edits that make up ids, titles or addresses, so that none of them repeats
    // within a run.
    int added = 0;
    // Id, address and title of shows deleted without their episodes, taken back last in, first
    // out.
    std::vector<std::tuple<std::string, std::string, std::string>> removed_shows;
    using Edit = std::function<void(Store&)>;
    // Each edit takes the store it writes through, so any of them can run on either connection.
    // The lambdas hold references to the locals above and must not outlive this test.
    const std::vector<std::pair<const char*, Edit>> edits = {
        {"played", [&](Store& s) { ASSERT_TRUE(store::set_played(s, episode(), lib.pick(2) == 0)); }},
        {"current", [&](Store& s) { (void)store::set_current(s, episode(), lib.pick(2) == 0); }},
        {"checkpoint",
         [&](Store& s) {
             ASSERT_TRUE(store::start_playback_session(s, episode(), fmt::format("s{}", lib.pick(3)), lib.pick(3) * 1000, 1.0));
         }},
        {"checkpoint moved",
         [&](Store& s) {
             // The new time is 0, 1 or 2 seconds ago, so a checkpoint can move either way among
             // recent ones. It is written in the text form the fixture uses, because the list
             // sorts these times as text. A position of 0 takes the episode out of the in-progress
             // list.
             ASSERT_TRUE(s.db().execute("UPDATE playback_checkpoints SET position_ms = ?2,"
                                        " updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?3) WHERE episode_id = ?1",
                                        lib.any("SELECT episode_id FROM playback_checkpoints"), lib.pick(3) * 500,
                                        fmt::format("-{} seconds", lib.pick(3))));
         }},
        {"checkpoint gone", [&](Store& s) { ASSERT_TRUE(s.db().execute("DELETE FROM playback_checkpoints WHERE episode_id = ?1", episode())); }},
        {"queue toggle", [&](Store& s) { ASSERT_TRUE(queue::toggle(s, episode())); }},
        {"queue move", [&](Store& s) { (void)queue::move_entry(s, lib.any("SELECT episode_id FROM queue_entries"), 0); }},
        {"save", [&](Store& s) { ASSERT_TRUE(store::save_episode(s, episode())); }},
        {"queued behind the store",
         [&](Store& s) {
             // Every entry added this way gets position 100, so several of them tie and only their
             // insertion order tells them apart.
             ASSERT_TRUE(s.db().execute("INSERT OR IGNORE INTO queue_entries (id, episode_id, position)"
                                        " VALUES (?1, ?2, 100)", fmt::format("raw-{}", added++), episode()));
         }},
        {"unqueued behind the store",
         [&](Store& s) { ASSERT_TRUE(s.db().execute("DELETE FROM queue_entries WHERE episode_id = ?1", episode())); }},
        {"saved behind the store",
         [&](Store& s) {
             // The time equals that of e05 and e06 in the fixture, which makes further ties in the
             // saved list.
             ASSERT_TRUE(s.db().execute("INSERT OR IGNORE INTO saved_episodes (episode_id, saved_at)"
                                        " VALUES (?1, '2024-02-01T00:00:00.000Z')", episode()));
         }},
        {"saved time moved",
         [&](Store& s) {
             // One time before the fixture's saved times, one equal to two of them and one after
             // them all.
             const char* times[] = {"2023-01-01T00:00:00.000Z", "2024-02-01T00:00:00.000Z", "2027-01-01T00:00:00.000Z"};
             ASSERT_TRUE(s.db().execute("UPDATE saved_episodes SET saved_at = ?2 WHERE episode_id = ?1",
                                        lib.any("SELECT episode_id FROM saved_episodes"), times[lib.pick(3)]));
         }},
        {"unsave", [&](Store& s) { ASSERT_TRUE(s.db().execute("DELETE FROM saved_episodes WHERE episode_id = ?1", episode())); }},
        {"date",
         [&](Store& s) {
             const char* dates[] = {"2024-01-01T00:00:00+00:00", "2026-01-01T00:00:00+00:00", "2024-01-01T00:00:00.5+00:00"};
             std::optional<std::string> date;
             // One draw in four leaves the date empty, which is stored as NULL and moves the
             // episode among the undated ones.
             if (lib.pick(4) > 0) date = dates[lib.pick(3)];
             ASSERT_TRUE(s.db().execute("UPDATE episodes SET published_at = ?2 WHERE id = ?1", episode(), date));
         }},
        {"measured length", [&](Store& s) { ASSERT_TRUE(s.db().execute("UPDATE episodes SET measured_duration_ms = ?2 WHERE id = ?1", episode(), 1 + lib.pick(9000))); }},
        {"show title", [&](Store& s) { ASSERT_TRUE(s.db().execute("UPDATE subscriptions SET title = ?2 WHERE id = ?1", show(), lib.pick(2) ? "Beta" : "alpha")); }},
        {"show artwork", [&](Store& s) { ASSERT_TRUE(s.db().execute("UPDATE subscriptions SET artwork_url = ?2 WHERE id = ?1", show(), lib.pick(2) ? "https://img/e1" : "https://img/a")); }},
        {"artwork cache",
         [&](Store& s) {
             if (lib.pick(2)) {
                 ASSERT_TRUE(s.db().execute("DELETE FROM artwork_cache WHERE url = ?1", lib.any("SELECT url FROM artwork_cache")));
             } else {
                 // The seeded episodes that point at this address had no cached picture until now,
                 // so one new cache row changes several episodes at once.
                 ASSERT_TRUE(s.db().execute("INSERT OR IGNORE INTO artwork_cache (url, path) VALUES ('https://img/none', ?1)",
                                            lib.file("late.jpg", 10)));
             }
         }},
        {"artwork file replaced",
         [&](Store& s) {
             // As the artwork cache does: a new file under the same name, and its row written again.
             const std::uintmax_t sizes[] = {0, 10, 5 * 1024 * 1024 + 1};
             lib.file("usable.jpg", sizes[lib.pick(3)]);
             // The path stays the same, but the row is written. That write is the only sign inside
             // the database that the file on disk has changed.
             ASSERT_TRUE(s.db().execute("UPDATE artwork_cache SET path = path"));
         }},
        {"artwork cache emptied",
         [&](Store& s) {
             // Takes all pictures away in one statement, where the edit above removes a single
             // address.
             ASSERT_TRUE(s.db().exec("DELETE FROM artwork_cache"));
         }},
        {"artwork cache filled again",
         [&](Store& s) {
             // Puts back only two of the addresses, so the other pictures stay missing until
             // another edit caches them.
             ASSERT_TRUE(s.db().execute("INSERT OR IGNORE INTO artwork_cache (url, path) VALUES ('https://img/a', ?1),"
                                        " ('https://img/e1', ?2)", (lib.dir / "usable.jpg").string(),
                                        (lib.dir / "limit.jpg").string()));
         }},
        {"vacuum", [&](Store& s) { ASSERT_TRUE(s.db().exec("VACUUM")); }},
        {"new episodes from a feed",
         [&](Store& s) {
             feed::ParsedFeed f;
             f.title = "Alpha";
             f.artwork_url = "https://img/a";
             for (int i = 0; i < 3; ++i) {
                 feed::ParsedEpisode e;
                 e.publisher_id = fmt::format("fresh-{}", added++);
                 e.title = e.publisher_id;
                 e.enclosure_url = fmt::format("https://cdn/fresh/{}.mp3", added);
                 // The first of the three episodes has no date. The others get a month from 1 to
                 // 9, a single digit that fits behind the fixed 0.
                 if (i > 0) e.published_at = fmt::format("2024-0{}-01T00:00:00+00:00", 1 + lib.pick(9));
                 e.show_notes = "<p>fresh</p>";
                 f.episodes.push_back(std::move(e));
             }
             ASSERT_TRUE(store::store_feed(s, "https://a.example/f", f));
         }},
        {"new show",
         [&](Store& s) {
             // The title and the address both use the counter, so each run of this edit brings a
             // feed address not used before. The publisher id can repeat because it belongs to
             // another show each time.
             feed::ParsedFeed f;
             f.title = fmt::format("Show {}", added++);
             feed::ParsedEpisode e;
             e.publisher_id = "only";
             e.title = "Only episode";
             e.enclosure_url = "https://cdn/only.mp3";
             e.published_at = "2024-05-05T00:00:00+00:00";
             f.episodes.push_back(std::move(e));
             ASSERT_TRUE(store::store_feed(s, fmt::format("https://new.example/{}", added), f));
         }},
        {"unsubscribe",
         [&](Store& s) {
             // This edit leaves at least two shows. The next one has no such floor and can remove
             // the last.
             if (*s.db().query_one<std::int64_t>("SELECT COUNT(*) FROM subscriptions") > 2) ASSERT_TRUE(store::unsubscribe(s, show()));
         }},
        {"show row gone, its episodes left",
         [&](Store& s) {
             // Only with the foreign keys off: the episodes stay, and no list shows them.
             const auto id = show();
             if (id.empty()) return;
             // Read before the delete, since the address and title are needed to put the row back
             // later.
             auto row = *s.db().query_one<std::string, std::string>("SELECT feed_url, title FROM subscriptions WHERE id = ?1", id);
             ASSERT_TRUE(s.db().exec("PRAGMA foreign_keys = OFF"));
             ASSERT_TRUE(s.db().execute("DELETE FROM subscriptions WHERE id = ?1", id));
             ASSERT_TRUE(s.db().exec("PRAGMA foreign_keys = ON"));
             removed_shows.emplace_back(id, std::get<0>(row), std::get<1>(row));
         }},
        {"show row back",
         [&](Store& s) {
             if (removed_shows.empty()) return;
             auto [id, url, title] = removed_shows.back();
             // Taken off the list even if the insert below is then ignored. A row that does return
             // has its old id, so the episodes left behind are listed again, but its artwork
             // address, description and author are not restored.
             removed_shows.pop_back();
             // Unless a new show took its address meanwhile.
             ASSERT_TRUE(s.db().execute("INSERT OR IGNORE INTO subscriptions (id, feed_url, title) VALUES (?1, ?2, ?3)",
                                        id, url, title));
         }},
        {"episode gone",
         [&](Store& s) {
             // Drawn once and kept, because every delete below must name the same episode.
             const auto id = episode();
             ASSERT_TRUE(db::with_immediate(s.db(), [&]() -> Result<void> {
                 // The rows that refer to the episode go first, since the foreign keys would
                 // refuse to delete an episode still in use. A failing statement leaves the lambda
                 // at once through TRY, and the ASSERT around it reports the error.
                 for (const char* table : {"playback_checkpoints", "queue_entries", "saved_episodes", "downloads"}) {
                     TRY(s.db().execute(fmt::format("DELETE FROM {} WHERE episode_id = ?1", table), id));
                 }
                 TRY(s.db().execute("DELETE FROM episode_chapter_links WHERE episode_id = ?1", id));
                 TRY(s.db().execute("DELETE FROM episodes WHERE id = ?1", id));
                 return {};
             }));
         }},
        {"episode id changed",
         [&](Store& s) {
             // Refused while another table names the episode; the lists follow whichever it is.
             (void)s.db().execute("UPDATE episodes SET id = id || '-renamed' WHERE id = ?1", episode());
         }},
        {"rolled back",
         [&](Store& s) {
             // Nothing commits this transaction, so it is rolled back when the lambda ends, and
             // the title 'never' must not turn up in any list.
             auto tx = *db::Transaction::immediate(s.db());
             ASSERT_TRUE(s.db().execute("UPDATE episodes SET title = 'never' WHERE id = ?1", episode()));
         }},
    };
    for (int step = 0; step < 300; ++step) {
        const auto& [name, edit] = edits[static_cast<std::size_t>(lib.pick(static_cast<int>(edits.size())))];
        // About one edit in three goes through the second connection, while the refresh always
        // uses the first. Changes made elsewhere must be found through the database.
        Store& writer = lib.pick(3) == 0 ? other : lib.s;
        edit(writer);
        // An ASSERT inside an edit ends only that lambda, so the loop has to look for the failure.
        if (HasFatalFailure()) return;
        // Now and then two edits come between two reloads.
        if (lib.pick(4) == 0) continue;
        ASSERT_TRUE(lists.refresh(lib.s));
        expect_same_lists(lib.s, &lists, fmt::format("step {}: {}", step, name));
        // Stops at the first step that differs. Later steps would start from lists that are
        // already wrong and only repeat the failure.
        if (HasFailure()) return;
    }
}

// A failed refresh must neither change the lists nor lose the edits it came across.
TEST(ListReads, FailedRefreshKeepsTheListsAndTheNextReadsEverything) {
    Library lib;
    seed(lib);
    store::LibraryLists lists;
    ASSERT_TRUE(lists.refresh(lib.s));
    // A copy, so it still holds the old rows after the next refresh attempt.
    const auto before = lists.episodes();
    // A title that is not text: the list cannot be read.
    lib.exec("UPDATE episodes SET title = X'FF00' WHERE id = 'e01'; UPDATE episodes SET played = 1 WHERE id = 'e02'");
    // Two edits are waiting: the unreadable title of e01 and the played mark of e02. The refresh
    // has to fail as a whole because of the first.
    auto failed = lists.refresh(lib.s);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(store::all_episodes(lib.s));
    // The played mark of e02 must not have got in either, although that row could be read.
    EXPECT_EQ(lists.episodes(), before);
    // Only e01 is touched again. The change to e02 dates from before the failure, so the next
    // refresh must still pick it up for the comparison to pass.
    lib.exec("UPDATE episodes SET title = 'mended' WHERE id = 'e01'");
    ASSERT_TRUE(lists.refresh(lib.s));
    expect_same_lists(lib.s, &lists, "after the mend");
}

// The lists take in a change that is later undone, and have to give it up again.
TEST(ListReads, RefreshInsideATransactionSeesItsOwnWrites) {
    Library lib;
    seed(lib);
    store::LibraryLists lists;
    ASSERT_TRUE(lists.refresh(lib.s));
    {
        auto tx = *db::Transaction::immediate(lib.s.db());
        ASSERT_TRUE(lib.s.db().execute("UPDATE episodes SET title = 'inside' WHERE id = 'e03'"));
        // Runs on the connection that holds the transaction, so it sees the new title before any
        // commit.
        ASSERT_TRUE(lists.refresh(lib.s));
        expect_same_lists(lib.s, &lists, "inside");
    } // rolled back
    // The lists now hold 'inside', which is no longer in the table. The refresh must notice that
    // the rows went back, although no edit was made after the rollback.
    ASSERT_TRUE(lists.refresh(lib.s));
    expect_same_lists(lib.s, &lists, "rolled back");
}

TEST(ListReads, TurningPauseShorteningOffTouchesOnlyTheShowsThatHaveItOn) {
    Library lib;
    seed(lib);
    // Updates are enough because the fixture already has settings rows for s2 and s3. The switch
    // is now on for s2 and globally, and explicitly off for s3.
    lib.exec("UPDATE subscription_settings SET shorten_pauses = 1 WHERE subscription_id = 's2';"
             "UPDATE subscription_settings SET shorten_pauses = 0, level_speech = 1 WHERE subscription_id = 's3';"
             "INSERT INTO settings (key, value) VALUES ('shorten_pauses', 'true')");
    // True says that something was switched off. The same call at the end finds nothing left to do
    // and gives false.
    EXPECT_TRUE(*store::turn_off_pause_shortening(lib.s));
    EXPECT_FALSE(store::global_audio_filter_defaults(lib.s)->shorten_pauses);
    // The show goes back to having no setting of its own, not to an explicit false, and its sort
    // order in the same row survives.
    EXPECT_EQ(store::subscription_settings(lib.s, "s2")->shorten_pauses, std::nullopt);
    EXPECT_EQ(store::subscription_settings(lib.s, "s2")->sort_oldest_first, true);
    // This show had the switch off already. Its explicit false must not be cleared to empty, and
    // its other audio setting stays on.
    EXPECT_EQ(store::subscription_settings(lib.s, "s3")->shorten_pauses, false);
    EXPECT_EQ(store::subscription_settings(lib.s, "s3")->level_speech, true);
    EXPECT_FALSE(*store::turn_off_pause_shortening(lib.s));
}

} // namespace
