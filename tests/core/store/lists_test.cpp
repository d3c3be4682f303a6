/*
 * Runs the library's list queries, playback writes and queue calls against a fresh SQLite file and
 * compares exact results. Each test makes a Library, calls seed before anything else, and then
 * changes rows either through the store and queue functions or by plain SQL. Results are read back
 * through the same store that wrote them. The expected orders and counts are worked out from the
 * dates and flags in seed, so a changed row there shifts expectations in several tests.
 */
#include "core/store/episodes.hpp"
#include "core/store/playback.hpp"
#include "core/store/settings.hpp"

#include "support/temp_dir.hpp"

#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <limits>

namespace {

using test_support::TempDir;
namespace fs = std::filesystem;

// The directory is declared before the store on purpose: members are destroyed in reverse order,
// so the store goes first and the directory holding its file after it.
struct Library {
    TempDir dir;
    Store s = *Store::open(dir / "lib.sqlite");
    db::Connection& db() { return s.db(); }
    // ASSERT_TRUE needs a void function and returns from that function alone. A failing statement
    // therefore marks the test as failed, but the calling test runs on.
    void exec(const char* sql) { ASSERT_TRUE(db().exec(sql)) << sql; }
};

// Keeps the order of the rows, so a comparison with a list of ids checks sorting as well as
// membership.
std::vector<std::string> ids(const std::vector<store::EpisodeRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
}

// Show a ("Alpha") with five episodes, show b ("beta", pinned later) with one, c with none.
void seed(Library& lib) {
    // The rows of show a differ so that each rule has something to act on: a2 and a4 share a date,
    // a3 has none, a4 is played, and a5 is the oldest and not current. The final UPDATE gives a1 a
    // measured duration that differs from its stored 1000.
    lib.exec(R"sql(
        INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
          ('a', 'https://a.example/f', 'Alpha', 'd', 'au'), ('b', 'https://b.example/f', 'beta', '', ''),
          ('c', 'https://c.example/f', 'Gamma', '', '');
        INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, duration_ms, published_at,
                              show_notes, summary, played, current) VALUES
          ('a1', 'a', '1', 'One', 'u1', 1000, '2024-01-01T00:00:00+00:00', '<p>n</p>', 'n', 0, 1),
          ('a2', 'a', '2', 'Two', 'u2', NULL, '2024-02-01T00:00:00+00:00', '', '', 0, 1),
          ('a3', 'a', '3', 'Three', 'u3', 3000, NULL, '', '', 0, 1),
          ('a4', 'a', '4', 'Four', 'u4', 4000, '2024-02-01T00:00:00+00:00', '', '', 1, 1),
          ('a5', 'a', '5', 'Five', 'u5', 5000, '2023-06-01T00:00:00+00:00', '', '', 0, 0),
          ('b1', 'b', '1', 'B one', 'ub', NULL, '2025-01-01T00:00:00+00:00', '', '', 0, 1);
        UPDATE episodes SET measured_duration_ms = 1234 WHERE id = 'a1';
    )sql");
}

TEST(Lists, EpisodeOrdersAndFilters) {
    Library lib;
    seed(lib);
    auto all = *store::all_episodes(lib.s);
    // Newest first across the shows. On the shared date a4, inserted later, comes before a2, and
    // the undated a3 comes last.
    EXPECT_EQ(ids(all), (std::vector<std::string>{"b1", "a4", "a2", "a1", "a5", "a3"}));
    const auto& a1 = all[3];
    // The measured duration wins over duration_ms: 1234 and not 1000.
    EXPECT_EQ(a1.duration_ms, 1234);
    EXPECT_EQ(a1.show_title, "Alpha");
    EXPECT_EQ(*store::episode_notes(lib.s, "a1"), "<p>n</p>");
    EXPECT_EQ(store::episode_notes(lib.s, "zz").error().full(), "episode zz not found");
    EXPECT_EQ(a1.position_ms, 0);
    // A NULL duration with no measured one stays absent and does not turn into 0.
    EXPECT_EQ(all[2].duration_ms, std::nullopt);

    // With false the show's five episodes are listed, archived a5 and played a4 included. With
    // true those two drop out, which leaves a2, a1 and a3.
    EXPECT_EQ(ids(*store::show_episodes(lib.s, "a", false)), (std::vector<std::string>{"a4", "a2", "a1", "a5", "a3"}));
    EXPECT_EQ(ids(*store::show_episodes(lib.s, "a", true)), (std::vector<std::string>{"a2", "a1", "a3"}));
    // The setting is stored per show and read by show_episodes itself. The result is the exact
    // reverse, so the tie between a2 and a4 flips and the undated a3 moves to the front.
    store::SubscriptionSettings oldest;
    oldest.sort_oldest_first = true;
    ASSERT_TRUE(store::set_subscription_settings(lib.s, "a", oldest));
    EXPECT_EQ(ids(*store::show_episodes(lib.s, "a", false)), (std::vector<std::string>{"a3", "a5", "a1", "a2", "a4"}));
    // An unknown show is an error, so a caller can tell it from a show without episodes.
    auto unknown = store::show_episodes(lib.s, "zz", false);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().full(), "unknown subscription zz");

    // Three of the checkpoints must not count as in progress: a3 stands at 0, a4 is played and a5
    // is not current. The queue rows go in with position 1 before position 0, so a head taken by
    // insertion order would be q2.
    lib.exec(R"sql(
        INSERT INTO playback_checkpoints (episode_id, session_id, position_ms, updated_at) VALUES
          ('a1', 's', 10, '2024-01-01T00:00:01.000Z'), ('a2', 's', 20, '2024-01-01T00:00:02.000Z'),
          ('a3', 's', 0, '2024-01-01T00:00:03.000Z'), ('a4', 's', 40, '2024-01-01T00:00:04.000Z'),
          ('a5', 's', 50, '2024-01-01T00:00:05.000Z');
        INSERT INTO saved_episodes (episode_id, saved_at) VALUES ('a5', '2024-01-02T00:00:00.000Z'), ('b1', '2024-01-03T00:00:00.000Z');
        INSERT INTO queue_entries (id, episode_id, position) VALUES ('q2', 'a2', 1), ('q1', 'a1', 0);
    )sql");
    // The latest updated_at comes first: a2 at second 2, then a1 at second 1. The limit cuts after
    // sorting, so a limit of 1 keeps a2.
    EXPECT_EQ(ids(*store::in_progress_episodes(lib.s, 200)), (std::vector<std::string>{"a2", "a1"}));
    EXPECT_EQ(ids(*store::in_progress_episodes(lib.s, 1)), (std::vector<std::string>{"a2"}));
    // The largest unsigned 64-bit value does not fit SQLite's signed 64-bit integers. The call has
    // to fail and not pass on a wrapped, negative limit.
    EXPECT_FALSE(store::in_progress_episodes(lib.s, std::numeric_limits<std::uint64_t>::max()));
    // Ordered by the time of saving, latest first, so b1 precedes a5. Being archived does not take
    // a5 off this list.
    auto saved = *store::saved_episodes(lib.s);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].episode.id, "b1");
    EXPECT_EQ(saved[1].saved_at, "2024-01-02T00:00:00.000Z");
    EXPECT_TRUE(saved[1].episode.saved);
    EXPECT_EQ(saved[1].episode.position_ms, 50);
    // The first star unwraps the result of the query; the optional inside it tells whether the
    // queue has an entry.
    auto head = *queue::head(lib.s);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->entry_id, "q1");
    EXPECT_TRUE(head->episode.queued);
    // The 3 and 6 match the seeded shows and episodes, and the 4 matches the episodes both
    // unplayed and current: a1, a2, a3 and b1. Two episodes each are in progress, saved and
    // queued.
    EXPECT_EQ(*store::library_counts(lib.s), (store::LibraryCounts{3, 6, 2, 2, 2, 4}));
    EXPECT_TRUE(*store::is_played(lib.s, "a4"));
    // Here the result itself is tested and not its value: an unknown episode is an error, not an
    // unplayed one.
    EXPECT_FALSE(store::is_played(lib.s, "zz"));
    auto missing = store::load_episode_row(lib.s, "zz");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), "episode zz not found");
    EXPECT_EQ(store::load_episode_row(lib.s, "a1")->position_ms, 10);
}

// The start of the notes reads as far as asked, with the whole length; on empty notes, on
// megabytes and on an episode the library does not hold.
TEST(Lists, TheStartOfAnEpisodesNotes) {
    Library lib;
    seed(lib);
    // Builds a little over 4 MiB of notes. The é takes two bytes in UTF-8, so bytes and characters
    // differ, and the expected head and size below are counted in bytes.
    std::string huge;
    for (int i = 0; huge.size() < 4 * 1024 * 1024; ++i) huge += fmt::format("<p>paragraph {} é</p>", i);
    ASSERT_TRUE(lib.db().execute("UPDATE episodes SET show_notes = ?1 WHERE id = 'a3'", huge));
    struct Case {
        const char* id;
        std::size_t max;
        std::string head;
        // The length of the whole notes, whatever max was: asking for 3 bytes of a1 gives the head
        // <p> and still the size 8.
        std::size_t size;
    };
    const Case cases[] = {
        {"a1", 100, "<p>n</p>", 8},
        {"a1", 3, "<p>", 8},
        {"a2", 100, "", 0},
        {"a3", 64 * 1024, huge.substr(0, 64 * 1024), huge.size()},
    };
    for (const Case& c : cases) {
        auto start = store::episode_notes_start(lib.s, c.id, c.max);
        ASSERT_TRUE(start) << c.id << ": " << start.error().full();
        // Compared inside EXPECT_TRUE so that a mismatch does not print heads of up to 64 KiB.
        EXPECT_TRUE(start->head == c.head) << c.id << " " << c.max;
        EXPECT_EQ(start->size, c.size) << c.id;
    }
    EXPECT_EQ(store::episode_notes_start(lib.s, "zz", 100).error().full(), "episode zz not found");
}

TEST(Lists, SubscriptionOrders) {
    Library lib;
    seed(lib);
    // Collects the ids of the shows in list order, not their titles.
    auto titles = [&](store::SubscriptionOrder order) {
        std::vector<std::string> out;
        auto subs = *store::subscriptions(lib.s, order);
        for (const auto& s : subs) out.push_back(s.id);
        return out;
    };
    // The newest episode decides: b has one from January 2025, a has its latest from February
    // 2024, and c has none and goes last.
    EXPECT_EQ(titles(store::SubscriptionOrder::ByActivity), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(titles(store::SubscriptionOrder::ByTitle), (std::vector<std::string>{"a", "c", "b"})); // byte order
    store::SubscriptionSettings pin;
    pin.pinned = true;
    ASSERT_TRUE(store::set_subscription_settings(lib.s, "c", pin));
    // Pinning lifts c from last place to first although it has no episodes; b and a keep their
    // order behind it. The count of 3 for a covers a1, a2 and a3, since a4 is played and a5 is not
    // current.
    auto subs = *store::subscriptions(lib.s, store::SubscriptionOrder::ByActivity);
    EXPECT_EQ(subs[0].id, "c");
    EXPECT_TRUE(subs[0].pinned);
    EXPECT_EQ(subs[0].unplayed_count, 0u);
    EXPECT_EQ(subs[2].id, "a");
    EXPECT_EQ(subs[2].unplayed_count, 3u);
    EXPECT_EQ(subs[2].description, "d");
    EXPECT_EQ(subs[2].author, "au");
}

// Checks which cached picture an episode gets: its own file if that holds between one byte and 5
// MiB, otherwise the show's, and none if neither can be used.
TEST(Lists, ArtworkFileRule) {
    Library lib;
    seed(lib);
    // Returns the canonical path because the store's answers are compared with canonical ones, and
    // a temporary directory may be reached through a symbolic link. The file must be written
    // first, as canonical throws for a path that does not exist.
    auto make = [&](const char* name, std::size_t bytes) {
        auto p = lib.dir / name;
        test_support::write_file(p, std::string(bytes, 'x'));
        return fs::canonical(p);
    };
    auto show_art = make("show.jpg", 10);
    struct Case {
        const char* name;
        std::size_t episode_bytes; // 0: no file at all
        bool episode_file_used;
    };
    // The limit is inclusive: 5242880 bytes are accepted, and 5242881 fall back to the show's
    // picture.
    const Case cases[] = {
        {"exactly 5 MiB", 5 * 1024 * 1024, true},
        {"one byte more", 5 * 1024 * 1024 + 1, false},
        {"one byte", 1, true},
        {"missing", 0, false},
    };
    ASSERT_TRUE(lib.db().execute("UPDATE subscriptions SET artwork_url = 'https://a.example/show.jpg' WHERE id = 'a'"));
    ASSERT_TRUE(lib.db().execute("UPDATE episodes SET artwork_url = 'https://a.example/ep.jpg' WHERE id = 'a1'"));
    // The cache row for ep.jpg is written once, before that file exists. From here on just the
    // file on disk changes, so the answers must follow the disk and not the row alone.
    ASSERT_TRUE(lib.db().execute("INSERT INTO artwork_cache (url, path) VALUES ('https://a.example/show.jpg', ?1),"
                                 " ('https://a.example/ep.jpg', ?2)",
                                 show_art.string(), (lib.dir / "ep.jpg").string()));
    for (const auto& c : cases) {
        // Clears the file of the previous case, without which the missing case would still find
        // one. On the first pass there is none, and remove then returns false without throwing.
        fs::remove(lib.dir / "ep.jpg");
        if (c.episode_bytes > 0) make("ep.jpg", c.episode_bytes);
        auto row = *store::load_episode_row(lib.s, "a1");
        auto expected = c.episode_file_used ? std::optional(fs::canonical(lib.dir / "ep.jpg")) : std::optional(show_art);
        EXPECT_EQ(row.artwork_path, expected) << c.name;
        // The list must apply the same rule as the single row. Index 3 is a1, as the order is b1,
        // a4, a2, a1.
        auto listed = *store::all_episodes(lib.s);
        EXPECT_EQ(listed[3].artwork_path, expected) << c.name;
    }
    // An empty file counts as no picture for the show as well, so with the episode's file gone
    // there is nothing left to fall back to.
    test_support::write_file(show_art, "");
    fs::remove(lib.dir / "ep.jpg");
    EXPECT_EQ(store::load_episode_row(lib.s, "a1")->artwork_path, std::nullopt);
    EXPECT_EQ(store::subscriptions(lib.s, store::SubscriptionOrder::ByTitle)->front().artwork_path, std::nullopt);
}

TEST(Playback, CheckpointsValidateAndStartSessions) {
    Library lib;
    seed(lib);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::int64_t position;
        double speed;
        const char* session;
        bool ok;
    };
    // The speed limits 0.5 and 3 are themselves allowed. NaN needs its own case because its
    // ordered comparisons are false, so a check for too slow or too fast alone would let it
    // through.
    const Case cases[] = {
        {"speed 0.5 at 0", 0, 0.5, "s", true}, {"speed 3", 10, 3.0, "s", true}, {"negative", -1, 1.0, "s", false},
        {"slow", 10, 0.49, "s", false},        {"fast", 10, 3.01, "s", false},  {"nan", 10, std::nan(""), "s", false},
        {"infinite", 10, inf, "s", false},     {"no session", 10, 1.0, "", false},
    };
    for (const auto& c : cases) {
        auto r = store::start_playback_session(lib.s, "a5", c.session, c.position, c.speed);
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        if (!r) {
            EXPECT_EQ(r.error().full(), "invalid playback checkpoint") << c.name;
        }
    }
    // The cases share one episode, and the last accepted one wrote 10. An episode without a
    // checkpoint gives an absent position here, whereas its row shows 0.
    EXPECT_EQ(*store::checkpoint_position(lib.s, "a5"), 10);
    EXPECT_EQ(*store::checkpoint_position(lib.s, "a1"), std::nullopt);
    // a5 was archived: the first write of a session brought it back; a later one of the same
    // session leaves the flag alone.
    EXPECT_TRUE(store::load_episode_row(lib.s, "a5")->current);
    ASSERT_TRUE(store::set_current(lib.s, "a5", false));
    ASSERT_TRUE(store::start_playback_session(lib.s, "a5", "s", 20, 1.0));
    EXPECT_FALSE(store::load_episode_row(lib.s, "a5")->current);
    // A different session name makes this a first write again, so the archived episode comes back.
    ASSERT_TRUE(store::start_playback_session(lib.s, "a5", "seek-replay", 30, 1.0));
    EXPECT_TRUE(store::load_episode_row(lib.s, "a5")->current);
    EXPECT_FALSE(store::start_playback_session(lib.s, "zz", "s", 0, 1.0)); // no such episode
}

TEST(Playback, FlagsAndSaving) {
    Library lib;
    seed(lib);
    ASSERT_TRUE(store::set_played(lib.s, "a1", true));
    EXPECT_TRUE(*store::is_played(lib.s, "a1"));
    EXPECT_TRUE(store::set_played(lib.s, "zz", true)); // nothing to change, no error
    // Unlike set_played, set_current reports an episode that does not exist.
    auto missing = store::set_current(lib.s, "zz", true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), "episode not found");
    EXPECT_FALSE(store::make_current(lib.s, "zz"));

    // Spaces around the id are trimmed before the lookup, and saving brings the archived a5 back
    // as current.
    ASSERT_TRUE(store::save_episode(lib.s, "  a5 "));
    auto a5 = *store::load_episode_row(lib.s, "a5");
    EXPECT_TRUE(a5.saved);
    EXPECT_TRUE(a5.current);
    // Saving twice succeeds but keeps the first time, so a repeated save does not move the episode
    // up the saved list.
    auto first_saved = *lib.db().query_one<std::string>("SELECT saved_at FROM saved_episodes WHERE episode_id = 'a5'");
    ASSERT_TRUE(store::save_episode(lib.s, "a5"));
    EXPECT_EQ(*lib.db().query_one<std::string>("SELECT saved_at FROM saved_episodes WHERE episode_id = 'a5'"), first_saved);
    // Trimming leaves nothing of this id, so it is refused as empty and not looked up as unknown.
    auto empty = store::save_episode(lib.s, " \t");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().full(), "episode ID must not be empty");
    auto unknown = store::save_episode(lib.s, "zz");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "save episode (verify episode exists)");
}

TEST(Playback, NextEpisodeOfTheShow) {
    Library lib;
    seed(lib);
    // a6 gets exactly the date of a1, so the two can be told apart by order of insertion alone.
    // Its played and current flags are left to the column defaults.
    lib.exec("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at) VALUES"
             " ('a6', 'a', '6', 'Six', 'u6', '2024-01-01T00:00:00+00:00')");
    struct Case {
        const char* from;
        std::optional<std::string> next;
    };
    const Case cases[] = {
        {"a5", "a1"},          // archived episodes can be followed and can follow
        {"a1", "a6"},          // same date, inserted later
        {"a6", "a2"},          // a4 shares a2's date but is played
        {"a2", std::nullopt},  // last dated
        {"a3", std::nullopt},  // undated
        {"zz", std::nullopt},
        {"b1", std::nullopt},
    };
    for (const auto& c : cases) {
        auto next = store::next_episode_in_show(lib.s, c.from);
        ASSERT_TRUE(next) << c.from << ": " << next.error().full();
        // The outer result succeeds even for the unknown zz; the inner optional says whether an
        // episode follows.
        EXPECT_EQ(*next ? std::optional((*next)->id) : std::nullopt, c.next) << c.from;
    }
}

} // namespace

namespace {

TEST(Queue, AddRemoveToggle) {
    Library lib;
    seed(lib);
    // An empty queue is a success without a head, not an error.
    EXPECT_EQ(*queue::head(lib.s), std::nullopt);
    auto first = queue::add(lib.s, "a5"); // archived: queuing brings it back
    ASSERT_TRUE(first) << first.error().full();
    EXPECT_TRUE(store::load_episode_row(lib.s, "a5")->current);
    // Adding a queued episode again returns the existing entry's id and makes no second entry.
    EXPECT_EQ(*queue::add(lib.s, "a5"), *first);
    ASSERT_TRUE(queue::add(lib.s, "a1"));
    ASSERT_TRUE(queue::add(lib.s, "b1"));
    auto missing = queue::add(lib.s, "zz");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "enqueue episode (verify episode exists)");
    EXPECT_EQ(queue::add(lib.s, "").error().full(), "episode ID must not be empty");

    auto removed = *queue::remove(lib.s, "a5");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->entry_id, *first);
    EXPECT_EQ(*queue::remove(lib.s, "a5"), std::nullopt);
    // Removal closes the gap: a5, a1 and b1 stood at 0, 1 and 2, and with a5 gone the others move
    // to 0 and 1.
    auto positions = *lib.db().query_all<std::string, std::int64_t>("SELECT episode_id, position FROM queue_entries ORDER BY position");
    EXPECT_EQ(positions, (std::vector<std::tuple<std::string, std::int64_t>>{{"a1", 0}, {"b1", 1}}));

    // Toggle returns whether the episode is queued afterwards. The first call removes a1 and the
    // second appends it at the end, so b1 now leads.
    EXPECT_FALSE(*queue::toggle(lib.s, "a1"));
    EXPECT_TRUE(*queue::toggle(lib.s, "a1"));
    auto all = *queue::queued_episodes(lib.s);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].episode.id, "b1");
    EXPECT_EQ(all[1].episode.id, "a1");
    EXPECT_EQ(all[1].position, 1);
}

} // namespace
