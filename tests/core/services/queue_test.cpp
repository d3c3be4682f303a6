/*
 * Checks the play queue: adding, removing, moving, finishing and toggling episodes, and what these
 * record for synchronisation. Most tests work on a store with six episodes, change the queue
 * through the service and read the table back with order(), which also checks that positions run
 * from 0 without gaps. One test uses SQL triggers to make writes fail midway and expects nothing
 * to have changed. The second half gives the store a device identity, after which queue changes
 * also go to an outbox, and compares the local rows with the replicated queue computed from it.
 */
#include "core/services/queue.hpp"

#include "core/store/feed_store.hpp"
#include "core/sync_client/outbox.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

using test_support::TempDir;

// Tests name episodes by a small number: ids[i] is the stored id of publisher id "e{i}".
struct Library {
    TempDir dir;
    Store store = *Store::open(dir / "lib.sqlite");
    std::vector<std::string> ids; // episode ids e0..e5

    // Uses EXPECT because the fatal ASSERT macros return from the function, which a constructor
    // does not allow.
    Library() {
        feed::ParsedFeed f;
        f.title = "Show";
        for (int i = 0; i < 6; ++i) {
            feed::ParsedEpisode p;
            p.publisher_id = fmt::format("e{}", i);
            p.title = fmt::format("Episode {}", i);
            p.enclosure_url = fmt::format("https://cdn.example.com/e{}.mp3", i);
            p.published_at = fmt::format("2024-01-0{}T00:00:00+00:00", i + 1);
            f.episodes.push_back(p);
        }
        EXPECT_TRUE(store::upsert_feed(store, "https://feeds.example.com/show", f));
        // The stored ids are not known beforehand, so each is read back through its publisher id.
        // This keeps ids in the order of the numbers whatever order the table has.
        for (int i = 0; i < 6; ++i)
            ids.push_back(*store.db().query_one<std::string>("SELECT id FROM episodes WHERE publisher_id = ?1",
                                                             fmt::format("e{}", i)));
    }
    // The queue as episode indexes with their stored positions, which must be 0..n-1.
    std::vector<int> order() {
        // rowid settles the order if two rows ever share a position, so the output stays
        // repeatable while the check below reports the clash.
        auto rows = *store.db().query_all<std::string, std::int64_t>(
            "SELECT episode_id, position FROM queue_entries ORDER BY position, rowid");
        std::vector<int> out;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(std::get<1>(rows[i]), static_cast<std::int64_t>(i));
            // An id outside the fixture gives 6, the size of ids, which no expected order
            // contains.
            out.push_back(static_cast<int>(std::find(ids.begin(), ids.end(), std::get<0>(rows[i])) - ids.begin()));
        }
        return out;
    }
    // A failed add ends this helper but not the calling test, which then goes on with a shorter
    // queue.
    void queue(std::initializer_list<int> which) {
        for (int i : which) ASSERT_TRUE(queue::add(store, ids[static_cast<std::size_t>(i)]));
    }
    std::int64_t ops() { return *store.db().query_one<std::int64_t>("SELECT COUNT(*) FROM sync_outbox"); }
};

TEST(Queue, AddAppendsTrimsAndKeepsExistingEntries) {
    Library lib;
    // Clears the flag on all episodes, so the adds below also show that an episode that is not
    // current can be queued.
    ASSERT_TRUE(lib.store.db().execute("UPDATE episodes SET current = 0"));
    // Surrounding white space is trimmed from the id on adding, unlike in remove(), as
    // RemoveClosesTheGap shows.
    auto first = queue::add(lib.store, "  " + lib.ids[2] + "\t");
    ASSERT_TRUE(first) << first.error().full();
    EXPECT_EQ(first->size(), 36u);
    lib.queue({0, 1});
    EXPECT_EQ(lib.order(), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(*lib.store.db().query_one<std::int64_t>("SELECT MAX(position) FROM queue_entries"), 2);

    // Clears the flag again, so the repeated add has something to restore. That add must return
    // the same value as the first one and leave the episode in its place.
    ASSERT_TRUE(lib.store.db().execute("UPDATE episodes SET current = 0 WHERE id = ?1", lib.ids[2]));
    EXPECT_EQ(*queue::add(lib.store, lib.ids[2]), *first);
    EXPECT_EQ(lib.order(), (std::vector<int>{2, 0, 1}));
    EXPECT_TRUE(store::load_episode_row(lib.store, lib.ids[2])->current); // made current again
    EXPECT_EQ(*lib.store.db().query_one<std::int64_t>("SELECT COUNT(*) FROM queue_entries WHERE sync_entry IS NOT NULL"), 0);
    EXPECT_EQ(lib.ops(), 0); // no device identity: nothing is recorded

    auto blank = queue::add(lib.store, " \t ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().full(), "episode ID must not be empty");
    auto unknown = queue::add(lib.store, "no-such-episode");
    // Both refusals, blank and unknown, must leave the queue as it was; the last line checks this.
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "enqueue episode (verify episode exists)");
    EXPECT_EQ(lib.order(), (std::vector<int>{2, 0, 1}));
}

TEST(Queue, RemoveClosesTheGap) {
    Library lib;
    lib.queue({0, 1, 2, 3, 4});
    auto removed = queue::remove(lib.store, lib.ids[2]);
    ASSERT_TRUE(removed) << removed.error().full();
    ASSERT_TRUE(*removed);
    EXPECT_EQ((*removed)->episode_id, lib.ids[2]);
    // The index is the place held before the removal. Episodes 3 and 4 then move from positions 3
    // and 4 to 2 and 3.
    EXPECT_EQ((*removed)->index, 2u);
    EXPECT_EQ(lib.order(), (std::vector<int>{0, 1, 3, 4}));
    // Removing an episode that is not queued succeeds with an empty result; it is not an error.
    EXPECT_EQ(*queue::remove(lib.store, lib.ids[2]), std::nullopt);
    EXPECT_EQ(*queue::remove(lib.store, " " + lib.ids[0]), std::nullopt); // no trimming here
    // Follows the calls that removed nothing, so it shows that this path leaves no transaction
    // open either.
    EXPECT_FALSE(lib.store.db().in_transaction());
    EXPECT_TRUE(*queue::contains(lib.store, lib.ids[0]));
    EXPECT_FALSE(*queue::contains(lib.store, lib.ids[2]));
}

TEST(Queue, MoveTable) {
    struct Case {
        const char* name;
        int episode;
        std::size_t target;
        std::vector<int> order;
    };
    // The target is the index wanted in the finished order. Moving episode 1 to 2 in {0, 1, 2, 3}
    // gives {0, 2, 1, 3}, and a target past the end, such as 99, means the last place.
    const Case cases[] = {
        {"down one", 1, 2, {0, 2, 1, 3}},
        {"up one", 2, 1, {0, 2, 1, 3}},
        {"first up stays first", 0, 0, {0, 1, 2, 3}},
        {"past the end goes last", 0, 99, {1, 2, 3, 0}},
        {"to the front", 3, 0, {3, 0, 1, 2}},
        {"own place", 2, 2, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, so no move starts from the result of another.
        Library lib;
        lib.queue({0, 1, 2, 3});
        ASSERT_TRUE(queue::move_entry(lib.store, lib.ids[static_cast<std::size_t>(c.episode)], c.target));
        EXPECT_EQ(lib.order(), c.order);
    }
    Library lib;
    lib.queue({0});
    auto missing = queue::move_entry(lib.store, lib.ids[4], 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), fmt::format("episode {} is not in the queue", lib.ids[4]));
}

TEST(Queue, FinishReturnsTheNextEntry) {
    Library lib;
    // The order differs from the episode numbers on purpose: the next entry must come from the
    // queue, so 3 is followed by 1.
    lib.queue({3, 1, 4});
    auto next = queue::finish_entry(lib.store, lib.ids[3]);
    ASSERT_TRUE(next) << next.error().full();
    ASSERT_TRUE(*next);
    EXPECT_EQ((*next)->id, lib.ids[1]);
    EXPECT_EQ(lib.order(), (std::vector<int>{1, 4}));
    EXPECT_TRUE(store::load_episode_row(lib.store, lib.ids[3])->played);

    // The last entry: nothing follows. Already played still passes.
    ASSERT_TRUE(lib.store.db().execute("UPDATE episodes SET played = 1 WHERE id = ?1", lib.ids[4]));
    auto last = queue::finish_entry(lib.store, lib.ids[4]);
    ASSERT_TRUE(last) << last.error().full();
    // Episode 1 is still queued ahead of the finished one, yet nothing is returned: the search for
    // a next entry does not wrap round to the front.
    EXPECT_FALSE(*last);
    EXPECT_EQ(lib.order(), (std::vector<int>{1}));

    // Not queued: marked played, the queue untouched.
    auto unqueued = queue::finish_entry(lib.store, lib.ids[5]);
    ASSERT_TRUE(unqueued);
    EXPECT_FALSE(*unqueued);
    EXPECT_TRUE(store::load_episode_row(lib.store, lib.ids[5])->played);
    EXPECT_EQ(lib.order(), (std::vector<int>{1}));

    auto unknown = queue::finish_entry(lib.store, "nope");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().full(), "cannot advance unknown episode nope");
}

// A failure late in a write leaves everything as it was: the played mark, the removal and the
// renumbering go back together.
TEST(Queue, WritesAreAtomic) {
    // Each trigger refuses one particular statement inside the write under test. RAISE(ABORT)
    // undoes just that statement and leaves an open transaction open, so the service has to roll
    // back the earlier steps itself.
    struct Case {
        const char* name;
        const char* trigger;
        std::function<bool(Library&)> write;
    };
    // The move trigger refuses position 2 alone, the last of three, so other rows may already have
    // new numbers when it fires. Removing episode 0 makes both remaining rows change position,
    // which is why it is the one removed.
    const Case cases[] = {
        {"finish fails on the removal",
         "CREATE TRIGGER t BEFORE DELETE ON queue_entries BEGIN SELECT RAISE(ABORT, 'refused'); END",
         [](Library& l) { return queue::finish_entry(l.store, l.ids[0]).has_value(); }},
        {"move fails on the renumbering",
         "CREATE TRIGGER t BEFORE UPDATE OF position ON queue_entries WHEN NEW.position = 2"
         " BEGIN SELECT RAISE(ABORT, 'refused'); END",
         [](Library& l) { return queue::move_entry(l.store, l.ids[0], 99).has_value(); }},
        {"remove fails on the renumbering",
         "CREATE TRIGGER t BEFORE UPDATE OF position ON queue_entries BEGIN SELECT RAISE(ABORT, 'refused'); END",
         [](Library& l) { return queue::remove(l.store, l.ids[0]).has_value(); }},
        {"add fails on making the episode current",
         "CREATE TRIGGER t BEFORE UPDATE OF current ON episodes BEGIN SELECT RAISE(ABORT, 'refused'); END",
         [](Library& l) { return queue::add(l.store, l.ids[5]).has_value(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        lib.queue({0, 1, 2});
        // Must come after the queue is filled: with the trigger on `current` in place, the adds
        // would fail as well.
        ASSERT_TRUE(lib.store.db().execute(c.trigger));
        EXPECT_FALSE(c.write(lib));
        EXPECT_FALSE(lib.store.db().in_transaction());
        EXPECT_EQ(lib.order(), (std::vector<int>{0, 1, 2}));
        // Matters most for finishing, where the played mark could otherwise stay behind after the
        // refused removal.
        EXPECT_EQ(*lib.store.db().query_one<std::int64_t>("SELECT COUNT(*) FROM episodes WHERE played = 1"), 0);
    }
}

TEST(Queue, ReadsAndToggle) {
    Library lib;
    lib.queue({4, 2});
    EXPECT_EQ(*queue::episode_ids(lib.store), (std::vector<std::string>{lib.ids[4], lib.ids[2]}));
    auto rows = *queue::queued_episodes(lib.store);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].position, 1);
    EXPECT_EQ(rows[1].episode.title, "Episode 2");
    EXPECT_TRUE(rows[1].episode.queued);
    EXPECT_EQ((*queue::head(lib.store))->episode.id, lib.ids[4]);
    // toggle() returns whether the episode is queued afterwards. Removing and adding episode 4
    // puts it at the end, so {4, 2} turns into {2, 4}.
    EXPECT_FALSE(*queue::toggle(lib.store, lib.ids[4]));
    EXPECT_TRUE(*queue::toggle(lib.store, lib.ids[4]));
    EXPECT_EQ(lib.order(), (std::vector<int>{2, 4}));
    auto missing = store::load_episode_row(lib.store, "gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "episode gone not found");
}

} // namespace

namespace {

// The base constructor has already loaded the feed when the device id is set. From here on queue
// changes are recorded in the outbox.
struct SyncedLibrary : Library {
    SyncedLibrary() { EXPECT_TRUE(outbox::meta_set(store, "device_id", "dev-a")); }
    // Lists the recorded operation types from oldest to newest, so back() is the latest one.
    std::vector<std::string> kinds() {
        return *store.db().query_all<std::string>("SELECT json_extract(op_json, '$.kind.type') FROM sync_outbox ORDER BY seq");
    }
    // The result is empty when the row has no sync entry. The row itself has to exist, because the
    // outer result is dereferenced.
    std::optional<std::string> sync_entry(int episode) {
        return *store.db().query_one<std::optional<std::string>>("SELECT sync_entry FROM queue_entries WHERE episode_id = ?1",
                                                                 ids[static_cast<std::size_t>(episode)]);
    }
};

TEST(QueueSync, OperationsFollowTheTableChanges) {
    SyncedLibrary lib;
    // Without this the adds would have no archived episode to make current, and the set_current
    // operations expected below would be absent.
    ASSERT_TRUE(lib.store.db().execute("UPDATE episodes SET current = 0"));
    // Counts what is already in the outbox, so the comparison covers just the operations of the
    // three adds.
    const auto base = lib.kinds().size();
    lib.queue({0, 1, 2});
    auto kinds = lib.kinds();
    // Each add records its queue_add before the set_current of an archived episode.
    EXPECT_EQ(std::vector<std::string>(kinds.begin() + static_cast<std::ptrdiff_t>(base), kinds.end()),
              (std::vector<std::string>{"queue_add", "set_current", "queue_add", "set_current", "queue_add", "set_current"}));
    // rfind with position 0 tests the prefix: an entry is written as the device id, a colon and a
    // sequence number.
    EXPECT_EQ(lib.sync_entry(0).value_or("").rfind("dev-a:", 0), 0u);
    const std::string entry0 = *lib.sync_entry(0);

    // The queue goes from {0, 1, 2} to {1, 2, 0}, then {2, 0}, then {0}. Finishing is one call but
    // records two operations, set_played before queue_remove, so three calls give four.
    ASSERT_TRUE(queue::move_entry(lib.store, lib.ids[0], 99));
    ASSERT_TRUE(queue::remove(lib.store, lib.ids[1]));
    ASSERT_TRUE(queue::finish_entry(lib.store, lib.ids[2]));
    kinds = lib.kinds();
    EXPECT_EQ(std::vector<std::string>(kinds.end() - 4, kinds.end()),
              (std::vector<std::string>{"queue_move", "queue_remove", "set_played", "queue_remove"}));
    // Joins device and sequence number in the same form as the stored entry, to show that a move
    // names the entry by its original identity. The outbox holds a single queue_move here, so one
    // row is enough.
    EXPECT_EQ(*lib.store.db().query_one<std::string>(
                  "SELECT json_extract(op_json, '$.kind.entry.device') || ':' || json_extract(op_json, '$.kind.entry.seq')"
                  " FROM sync_outbox WHERE json_extract(op_json, '$.kind.type') = 'queue_move'"),
              entry0);
    EXPECT_EQ(lib.order(), (std::vector<int>{0}));
    // The replicated queue agrees: one live entry, the first one added.
    auto state = *outbox::load_state(lib.store);
    auto live = sync_model::state::live_queue(state);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(outbox::format_sync_entry(live[0].entry), entry0);
}

TEST(QueueSync, EpisodeAlreadyInTheReplicatedQueueTakesItsEntry) {
    SyncedLibrary lib;
    lib.queue({0, 1});
    const auto entry = lib.sync_entry(0);
    // The local row goes without a recorded removal.
    ASSERT_TRUE(lib.store.db().execute("DELETE FROM queue_entries WHERE episode_id = ?1", lib.ids[0]));
    const auto before = lib.kinds().size();
    lib.queue({0});
    // No second add: the row comes back with the replicated entry, in its place.
    EXPECT_EQ(lib.kinds().size(), before);
    // Keeping the old entry is what lets the removal below take effect in the replicated queue:
    // afterwards just episode 1 is left there.
    EXPECT_EQ(lib.sync_entry(0), entry);
    EXPECT_EQ(lib.order(), (std::vector<int>{0, 1}));
    ASSERT_TRUE(queue::remove(lib.store, lib.ids[0]));
    EXPECT_EQ(lib.kinds().back(), "queue_remove");
    EXPECT_TRUE(sync_model::state::ordered_queue(*outbox::load_state(lib.store)).size() == 1);
}

TEST(QueueSync, MoveBehindAnUnsyncedEntryHasNoAnchor) {
    SyncedLibrary lib;
    lib.queue({0, 1});
    // Stands for a row the replicated queue has no name for. The outbox is untouched, so the
    // replicated queue still holds both entries.
    ASSERT_TRUE(lib.store.db().execute("UPDATE queue_entries SET sync_entry = NULL WHERE episode_id = ?1", lib.ids[0]));
    // Index 1 is where the episode already stands. The move is recorded all the same, and the row
    // ahead of it has no entry to serve as its anchor.
    ASSERT_TRUE(queue::move_entry(lib.store, lib.ids[1], 1));
    EXPECT_EQ(lib.kinds().back(), "queue_move");
    // With no anchor the entry goes to the front of the replicated queue.
    auto live = sync_model::state::live_queue(*outbox::load_state(lib.store));
    ASSERT_EQ(live.size(), 2u);
    // The two orders now differ: episode 1 leads the replicated queue although it was moved to
    // second place locally.
    EXPECT_EQ(outbox::format_sync_entry(live[0].entry), *lib.sync_entry(1));
}

} // namespace
