/*
 * Drives the outbox functions against a real SQLite library in a temporary directory. In the
 * outgoing direction, store calls such as set_played change a table, record an operation in
 * sync_outbox and fold it into the stored state. In the incoming direction, pulled operations or a
 * snapshot are merged into that state and mirrored back into the episode and queue tables. What
 * links the two is the sync_meta table, which holds the device id, the state and the pull cursor.
 * A library without a device id records nothing, so most tests seed first, then enroll, then
 * write.
 */
#include "core/store/cleanup.hpp"
#include "core/store/feed_store.hpp"
#include "core/store/playback.hpp"
#include "core/sync_client/outbox.hpp"
#include "sync/sync_json.hpp"

#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using sync_model::Dot;
using sync_model::EpisodeKey;
using sync_model::Op;
using sync_model::OpKind;
namespace state = sync_model::state;
using test_support::TempDir;

// The directory is declared before the store because the store opens a file inside it; destruction
// runs in reverse, so the database is closed before its directory goes.
struct Library {
    TempDir dir;
    Store s = *Store::open(dir / "lib.sqlite");
    db::Connection& db() { return s.db(); }
    // ASSERT_TRUE leaves only this helper when the SQL fails. The calling test runs on, so a bad
    // statement shows up here first and as odd values further down.
    void exec(const char* sql) { ASSERT_TRUE(db().exec(sql)) << sql; }
    // Storing a device id is all that recording needs. No server and no token take part, which
    // keeps these tests off the network.
    void enroll(const char* device = "dev-a") { ASSERT_TRUE(outbox::meta_set(s, "device_id", device)); }
    // The limit of 1000 is far above the few operations a test here records, so callers can take
    // the result for the whole outbox.
    std::vector<Op> outbox_ops() { return *outbox::read_outbox_batch(s, 1000); }
    // Reads a single integer of whatever kind, so it also serves for a column such as played. The
    // query has to yield a row, since the result is dereferenced unchecked.
    std::int64_t count(const char* sql) { return *db().query_one<std::int64_t>(sql); }
};

// Show s1 (sync id "show-1") with episodes e1 and e2; show s2 without a sync id.
void seed(Library& lib) {
    // The flags start at 0, so a 1 found later proves that a write reached the table. Episode e3
    // hangs on the show without a sync id and stands for content that cannot be synced.
    lib.exec(R"sql(
        INSERT INTO subscriptions (id, feed_url, title, description, author, sync_id) VALUES
          ('s1', 'https://a.example/f', 'Alpha', '', '', 'show-1'),
          ('s2', 'https://b.example/f', 'Beta', '', '', NULL);
        INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, played, current) VALUES
          ('e1', 's1', 'p1', 'One', 'u1', 0, 0), ('e2', 's1', 'p2', 'Two', 'u2', 0, 0),
          ('e3', 's2', 'p3', 'Three', 'u3', 0, 0);
    )sql");
}

TEST(OutboxState, StoredStateAndCursorReadStrictly) {
    Library lib;
    // A library that never stored a state reads as the default state and cursor 0. Absence is
    // normal; a row that is present but unreadable is the error case below.
    EXPECT_EQ(*outbox::load_state(lib.s), state::State());
    EXPECT_EQ(*outbox::read_cursor(lib.s), 0u);
    struct Row {
        const char* name;
        const char* value;
        bool corrupt;
    };
    // An empty text counts as corrupt, unlike a missing row. Even "{}x" is refused: the whole text
    // has to be one document, not merely begin with one.
    for (const Row& row : {Row{"empty", "", true}, Row{"blank", "  \n", true}, Row{"trailing", "{}x", true},
                           Row{"syntax", "{", true}}) {
        ASSERT_TRUE(outbox::meta_set(lib.s, "state", row.value));
        auto loaded = outbox::load_state(lib.s);
        ASSERT_FALSE(loaded) << row.name;
        EXPECT_EQ(loaded.error().message(), "stored sync state is corrupt") << row.name;
    }
    state::State st;
    st.version["x"] = 3;
    ASSERT_TRUE(outbox::store_state(lib.s, st));
    EXPECT_EQ(*outbox::load_state(lib.s), st);
    // White space after the document is the one kind of trailing text that is accepted.
    ASSERT_TRUE(outbox::meta_set(lib.s, "state", sync_json::state_to_text(st) + " \t\r\n"));
    EXPECT_EQ(*outbox::load_state(lib.s), st);

    struct Cursor {
        const char* text;
        std::uint64_t value;
    };
    // A cursor is read more leniently than the state: what does not parse in full becomes 0
    // instead of an error, so "12a" gives 0 and not 12. The last two rows sit on either side of
    // the 64-bit limit; the larger value overflows and also becomes 0.
    for (const Cursor& c : {Cursor{"12", 12}, Cursor{"+12", 12}, Cursor{"-1", 0}, Cursor{"", 0}, Cursor{"12a", 0},
                            Cursor{" 12", 0}, Cursor{"18446744073709551615", 18446744073709551615ull},
                            Cursor{"18446744073709551616", 0}}) {
        ASSERT_TRUE(outbox::meta_set(lib.s, "cursor", c.text));
        EXPECT_EQ(*outbox::read_cursor(lib.s), c.value) << c.text;
    }
}

TEST(OutboxState, EpisodeKeysNeedASyncId) {
    Library lib;
    seed(lib);
    // The key joins the show's sync_id with the episode's publisher_id, not the local row ids,
    // because those mean nothing on another device.
    EXPECT_EQ(*outbox::episode_key_for(lib.s, "e1"), (EpisodeKey{"show-1", "p1"}));
    // A show without a sync id and an unknown episode both give a successful, empty result.
    // Callers must test the inner optional as well as the result.
    EXPECT_EQ(*outbox::episode_key_for(lib.s, "e3"), std::nullopt);
    EXPECT_EQ(*outbox::episode_key_for(lib.s, "nope"), std::nullopt);
    EXPECT_EQ(*outbox::episode_id_for_key(lib.s, EpisodeKey{"show-1", "p2"}), std::optional<std::string>("e2"));
    EXPECT_EQ(*outbox::episode_id_for_key(lib.s, EpisodeKey{"show-9", "p2"}), std::nullopt);
}

TEST(OutboxRecord, NothingWithoutDeviceIdentity) {
    Library lib;
    seed(lib);
    // The outer result says whether recording failed, the inner optional whether there was an
    // operation to record. Without a device id the call succeeds and holds nothing.
    auto op = outbox::record_local_op(lib.s, OpKind::Subscribe{"show-1", "Alpha"});
    ASSERT_TRUE(op);
    EXPECT_FALSE(*op);
    ASSERT_TRUE(store::set_played(lib.s, "e1", true));
    EXPECT_EQ(lib.count("SELECT count(*) FROM sync_outbox"), 0);
    // Not even a state row may appear before enrolment, while the local played flag is still
    // written.
    EXPECT_EQ(lib.count("SELECT count(*) FROM sync_meta"), 0);
    EXPECT_EQ(lib.count("SELECT played FROM episodes WHERE id = 'e1'"), 1);
}

TEST(OutboxRecord, ConsecutiveOpsAndInvalidOnesStillCount) {
    Library lib;
    seed(lib);
    lib.enroll();
    auto first = **outbox::record_local_op(lib.s, OpKind::Subscribe{"show-1", "Alpha"});
    // A blank title fails validation but is recorded and counted all the same.
    auto second = **outbox::record_local_op(lib.s, OpKind::Subscribe{"show-2", ""});
    EXPECT_EQ(first.seq, 1u);
    EXPECT_EQ(second.seq, 2u);
    // The context is what the device had seen before the operation. It is empty for seq 1 and
    // {"dev-a": 1} for seq 2, and the stored version then stands at 2.
    EXPECT_TRUE(first.context.empty());
    EXPECT_EQ(second.context, (sync_model::VersionVector{{"dev-a", 1}}));
    auto ops = lib.outbox_ops();
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[1], second);
    EXPECT_EQ(state::version_of(outbox::load_state(lib.s)->version, "dev-a"), 2u);
    // A corrupt state rolls the caller's change back with the operation.
    ASSERT_TRUE(outbox::meta_set(lib.s, "state", "garbage"));
    // The flag and its operation share one transaction. Were the flag kept while recording failed,
    // this device would differ from the others with no operation left to tell them.
    auto failed = store::set_played(lib.s, "e1", true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "stored sync state is corrupt");
    EXPECT_EQ(lib.count("SELECT played FROM episodes WHERE id = 'e1'"), 0);
}

TEST(OutboxRecord, StoreWritesRecordTheirOperations) {
    Library lib;
    seed(lib);
    lib.enroll();
    ASSERT_TRUE(store::set_played(lib.s, "e1", true));
    ASSERT_TRUE(store::set_current(lib.s, "e2", true));
    ASSERT_TRUE(store::set_current(lib.s, "e2", true)); // no change, nothing recorded
    ASSERT_TRUE(store::set_played(lib.s, "e3", true));  // show without sync id
    // A session that starts brings the archived episode back, recorded like any other change.
    ASSERT_TRUE(store::start_playback_session(lib.s, "e1", "sess", 5000, 1.5));
    auto id = *store::subscribe(lib.s, "https://new.example/feed", "New");
    ASSERT_TRUE(store::unsubscribe(lib.s, id));
    std::vector<std::string> kinds;
    for (const auto& op : lib.outbox_ops()) kinds.emplace_back(op.kind.type_name());
    // In order: e1 played, e2 current, e1 made current again by the session, its checkpoint, then
    // the two subscription changes. The repeated set_current and the write to e3 leave no trace.
    EXPECT_EQ(kinds, (std::vector<std::string>{"set_played", "set_current", "set_current", "checkpoint", "subscribe",
                                               "unsubscribe"}));
    auto st = *outbox::load_state(lib.s);
    EXPECT_TRUE(state::played_flag(st, EpisodeKey{"show-1", "p1"}));
    EXPECT_EQ(state::current_flag(st, EpisodeKey{"show-1", "p1"}), std::optional<bool>(true));
    // The rank equals the seq of the checkpoint, which is the fourth operation recorded.
    EXPECT_EQ(*outbox::meta_get(lib.s, "local_playback_selection_rank"), std::optional<std::string>("4"));
}

TEST(OutboxRecord, CheckpointCoalescesOnlyWhileUnsent) {
    Library lib;
    seed(lib);
    lib.enroll();
    // Written by plain SQL so that no operation is recorded. With e1 already current, starting a
    // session adds a checkpoint alone, and the seqs below stay at 1 and 2.
    ASSERT_TRUE(lib.db().execute("UPDATE episodes SET current = 1 WHERE id = 'e1'"));
    ASSERT_TRUE(store::set_played(lib.s, "e1", false));
    ASSERT_TRUE(store::start_playback_session(lib.s, "e1", "sess", 1000, 1.0));
    // The same session starts again while its checkpoint is unsent, so the pending row is
    // rewritten with position 2000 and speed 1.25 instead of a third operation being added. Its
    // start mark survives the rewrite.
    ASSERT_TRUE(store::start_playback_session(lib.s, "e1", "sess", 2000, 1.25));
    auto ops = lib.outbox_ops();
    ASSERT_EQ(ops.size(), 2u);
    auto& cp = std::get<OpKind::Checkpoint>(ops[1].kind.kind);
    EXPECT_EQ(cp.position_ms, 2000u);
    EXPECT_EQ(cp.speed, 1.25);
    EXPECT_TRUE(cp.start);
    // The generation names the played write, so that every replica takes the session.
    EXPECT_EQ(cp.generation, (std::optional<Dot>(Dot{"dev-a", 1})));
    // The state has to follow the rewritten row: one session at 2000, not two and not the old
    // 1000.
    auto sessions = state::sorted_sessions(*outbox::load_state(lib.s), EpisodeKey{"show-1", "p1"});
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].position_ms, 2000u);

    // Once a pass has sent the row it stays as sent; the newer position gets its own op.
    ASSERT_TRUE(outbox::mark_pushed(lib.s, 2));
    // The checkpoint with seq 2 is now marked as sent, so 3000 opens a new row, and 4000 is then
    // merged into that one. The session is already known, hence no start mark.
    ASSERT_TRUE(store::start_playback_session(lib.s, "e1", "sess", 3000, 1.25));
    ASSERT_TRUE(store::start_playback_session(lib.s, "e1", "sess", 4000, 1.25));
    ops = lib.outbox_ops();
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(std::get<OpKind::Checkpoint>(ops[1].kind.kind).position_ms, 2000u);
    EXPECT_EQ(std::get<OpKind::Checkpoint>(ops[2].kind.kind).position_ms, 4000u);
    EXPECT_FALSE(std::get<OpKind::Checkpoint>(ops[2].kind.kind).start);
    // Another session is never merged into a pending one.
    ASSERT_TRUE(store::start_playback_session(lib.s, "e1", "other", 10, 1.0));
    EXPECT_EQ(lib.outbox_ops().size(), 4u);
    // Starting, it dropped the first session from the state. A newer position of that one is an
    // operation of its own, ranked first everywhere, not a rewrite of one every replica set aside.
    ASSERT_TRUE(store::start_playback_session(lib.s, "e1", "sess", 5000, 1.0));
    ops = lib.outbox_ops();
    // The outbox now holds the played write, "sess" at 2000, "sess" at 4000, "other" at 10 and
    // "sess" at 5000. The row at 4000 is still unsent, yet must not be touched.
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_EQ(std::get<OpKind::Checkpoint>(ops[2].kind.kind).position_ms, 4000u);
    EXPECT_EQ(std::get<OpKind::Checkpoint>(ops[4].kind.kind).position_ms, 5000u);
    sessions = state::sorted_sessions(*outbox::load_state(lib.s), EpisodeKey{"show-1", "p1"});
    ASSERT_FALSE(sessions.empty());
    EXPECT_EQ(sessions[0].key.session, "sess");
    EXPECT_EQ(sessions[0].position_ms, 5000u);
}

TEST(OutboxQueue, SyncEntryTexts) {
    struct Row {
        const char* text;
        std::optional<Dot> dot;
    };
    // The split is at the last colon, so a device name may hold colons or be empty. The number
    // needs at least one digit and may carry a plus but no minus, and nothing may follow it.
    for (const Row& row : {Row{"dev:7", Dot{"dev", 7}}, Row{"a:b:7", Dot{"a:b", 7}}, Row{":7", Dot{"", 7}},
                           Row{":+7", Dot{"", 7}}, Row{"dev", std::nullopt}, Row{"dev:", std::nullopt},
                           Row{"dev:-7", std::nullopt}, Row{"dev:7x", std::nullopt}, Row{"dev:+", std::nullopt}}) {
        EXPECT_EQ(outbox::parse_sync_entry(row.text), row.dot) << row.text;
    }
    EXPECT_EQ(outbox::format_sync_entry(Dot{"d", 3}), "d:3");
}

TEST(OutboxQueue, PositionsNearAnchor) {
    state::State st;
    // Builds a queue entry whose context names the device's preceding seq, as a locally recorded
    // operation would, and applies it to the state at once.
    auto add = [&](const char* device, std::uint64_t seq, std::vector<sync_model::Component> position) {
        Op op;
        op.id = "x";
        op.device = device;
        op.seq = seq;
        if (seq > 1) op.context[device] = seq - 1;
        op.kind = OpKind::QueueAdd{EpisodeKey{"s", fmt::format("{}{}", device, seq)}, std::move(position)};
        ASSERT_TRUE(state::apply_op(st, op));
    };
    // With no entries and no anchor there are no bounds, so the result is the same as asking for a
    // position between nothing and nothing.
    auto empty = outbox::queue_position_near_anchor(st, std::nullopt, std::nullopt, "d");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, state::position_between(std::nullopt, std::nullopt, "d"));
    EXPECT_FALSE(outbox::queue_position_near_anchor(st, Dot{"a", 1}, std::nullopt, "d"));
    // Positions compare by number first and by device second, which gives the order a1, b1, c1.
    // The equal 10s of a1 and b1 leave no number between them.
    add("a", 1, {{10, "a"}});
    add("b", 1, {{10, "b"}});
    add("c", 1, {{30, "c"}});
    // a1 and b1 differ only in device; the right bound passes over equal digits only.
    auto after_a = *outbox::queue_position_near_anchor(st, Dot{"a", 1}, std::nullopt, "d");
    EXPECT_GT(after_a, (sync_model::QueuePosition{{10, "a"}}));
    EXPECT_LT(after_a, (sync_model::QueuePosition{{30, "c"}}));
    auto last = *outbox::queue_position_near_anchor(st, Dot{"c", 1}, std::nullopt, "d");
    EXPECT_GT(last, (sync_model::QueuePosition{{30, "c"}}));
    // With no anchor and a1 as the third argument, the result has to sort ahead of b1.
    auto front = *outbox::queue_position_near_anchor(st, std::nullopt, Dot{"a", 1}, "d");
    EXPECT_LT(front, (sync_model::QueuePosition{{10, "b"}}));
    // Naming a1 in both places is refused as an anchor outside the queue, although a1 was added
    // above. An entry cannot be placed relative to itself.
    auto self = outbox::queue_position_near_anchor(st, Dot{"a", 1}, Dot{"a", 1}, "d");
    ASSERT_FALSE(self);
    EXPECT_EQ(self.error().message(), "queue anchor is not in the sync queue");
}

TEST(OutboxBackfill, StructureOnceAndShowsWithoutSyncIdSkipped) {
    Library lib;
    seed(lib);
    // Inserted by SQL before enrolment, so none of it has an operation yet. The queue order
    // differs from the order of ids, and one checkpoint stands at position 0.
    lib.exec(R"sql(
        INSERT INTO subscriptions (id, feed_url, title, description, author, sync_id) VALUES
          ('s3', 'https://c.example/f', 'Gamma', '', '', 'show-3');
        INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url) VALUES
          ('g1', 's3', 'q1', 'G', 'ug');
        INSERT INTO queue_entries (id, episode_id, position) VALUES ('q-a', 'e2', 0), ('q-b', 'g1', 1),
          ('q-c', 'e1', 2), ('q-d', 'e3', 3);
        INSERT INTO playback_checkpoints (episode_id, session_id, position_ms, speed) VALUES
          ('e1', 'old', 0, 1.0), ('e2', 'kept', 900, 1.5);
    )sql");
    lib.enroll("dev");
    // Runs inside a transaction, so the operations, the state and the sync_entry marks on the
    // queue rows are committed together or not at all.
    ASSERT_TRUE(db::with_immediate(lib.db(), [&] { return outbox::backfill_structure(lib.s); }));
    std::vector<std::string> kinds;
    for (const auto& op : lib.outbox_ops()) kinds.push_back(fmt::format("{}{}", op.kind.type_name(), op.seq));
    // Shows come before the queue entries that refer to them. Skipped are the show without a sync
    // id, its queued episode, and one of the two checkpoints; skipped rows use up no seq.
    EXPECT_EQ(kinds, (std::vector<std::string>{"subscribe1", "subscribe2", "queue_add3", "queue_add4", "queue_add5",
                                               "checkpoint6"}));
    // Each synced row keeps the device and seq of its queue_add, in the form that parse_sync_entry
    // reads. The row of e3 stays unmarked.
    EXPECT_EQ(*lib.db().query_all<std::optional<std::string>>("SELECT sync_entry FROM queue_entries ORDER BY position"),
              (std::vector<std::optional<std::string>>{"dev:3", "dev:4", "dev:5", std::nullopt}));
    auto st = *outbox::load_state(lib.s);
    auto queue = state::ordered_queue(st);
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue[0].episode, (EpisodeKey{"show-1", "p2"}));
    EXPECT_EQ(queue[2].episode, (EpisodeKey{"show-1", "p1"}));
    // A second run must find everything covered already; new queue_add operations would put the
    // same episodes into the queue twice.
    ASSERT_TRUE(db::with_immediate(lib.db(), [&] { return outbox::backfill_structure(lib.s); }));
    EXPECT_EQ(lib.outbox_ops().size(), 6u);
}

} // namespace

namespace {

// Plays another device: it creates the operation from that device's own state and applies it
// there, so the next call gets the following seq and context.
Op other_op(state::State& st, const char* device, OpKind kind) {
    Op op = state::new_local_op(st, device, std::move(kind));
    EXPECT_TRUE(state::apply_op(st, op));
    return op;
}

TEST(OutboxPull, StagedUntilPredecessorsArrive) {
    Library lib;
    seed(lib);
    lib.enroll();
    state::State remote;
    auto first = other_op(remote, "dev-b", OpKind::SetPlayed{EpisodeKey{"show-1", "p1"}, true});
    auto second = other_op(remote, "dev-b", OpKind::SetPlayed{EpisodeKey{"show-1", "p2"}, true});
    // The second operation arrives without the first, so it is staged rather than applied. The
    // cursor still moves to 5, because the staged copy is kept and need not be fetched again.
    auto r1 = *outbox::apply_pulled_ops(lib.s, {second}, 5);
    EXPECT_EQ(r1.applied, 0u);
    EXPECT_EQ(r1.waiting, 1u);
    EXPECT_EQ(*outbox::read_cursor(lib.s), 5u);
    // The first operation releases the staged second, which makes two applied; its duplicate in
    // the same batch is the one skipped.
    auto r2 = *outbox::apply_pulled_ops(lib.s, {first, first}, 3);
    EXPECT_EQ(r2.applied, 2u);
    EXPECT_EQ(r2.waiting, 0u);
    EXPECT_EQ(r2.skipped, 1u);
    EXPECT_EQ(*outbox::read_cursor(lib.s), 5u); // never moves back
    EXPECT_EQ(lib.count("SELECT count(*) FROM episodes WHERE played = 1"), 2);
    // A bad envelope refuses the whole batch.
    Op broken = first;
    // Seqs begin at 1, so 0 makes the envelope malformed. The cursor must not move to 9, or the
    // refused operations would never be asked for again.
    broken.seq = 0;
    auto refused = outbox::apply_pulled_ops(lib.s, {broken}, 9);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "refusing operation batch: Malformed");
    EXPECT_EQ(*outbox::read_cursor(lib.s), 5u);
}

TEST(OutboxPull, SnapshotMirrorsQueueAndRefusesLoss) {
    Library lib;
    seed(lib);
    // Inserted before enrolment and without a sync_entry, so this row is purely local when the
    // snapshot arrives.
    lib.exec("INSERT INTO queue_entries (id, episode_id, position) VALUES ('local', 'e1', 0)");
    lib.enroll();
    state::State remote;
    // Position 100 sorts before 200, so the replicated order is e2, e1. The 7 in the snapshot
    // below becomes the cursor.
    other_op(remote, "dev-b", OpKind::QueueAdd{EpisodeKey{"show-1", "p2"}, {{100, "dev-b"}}});
    other_op(remote, "dev-b", OpKind::QueueAdd{EpisodeKey{"show-1", "p1"}, {{200, "dev-b"}}});
    other_op(remote, "dev-b", OpKind::SetPlayed{EpisodeKey{"show-1", "p2"}, true});
    ASSERT_TRUE(outbox::absorb_snapshot(lib.s, sync_model::Snapshot{1, 7, remote}));
    // The unsynced local row of an episode the replicated queue already holds is dropped
    // rather than failing every rebuild on the one-row-per-episode rule.
    EXPECT_EQ(*lib.db().query_all<std::string>("SELECT episode_id FROM queue_entries ORDER BY position"),
              (std::vector<std::string>{"e2", "e1"}));
    EXPECT_EQ(lib.count("SELECT played FROM episodes WHERE id = 'e2'"), 1);
    EXPECT_EQ(*outbox::read_cursor(lib.s), 7u);

    // Local operations the snapshot lacks and the outbox no longer holds would be lost.
    ASSERT_TRUE(store::set_played(lib.s, "e1", true));
    // Clears the outbox as if a server had acknowledged everything up to seq 100. The played write
    // now lives in the local state alone, and the remote state does not include it.
    ASSERT_TRUE(outbox::delete_acked(lib.s, 100));
    auto refused = outbox::absorb_snapshot(lib.s, sync_model::Snapshot{1, 8, remote});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "snapshot would lose local operations; refusing to load it");
    EXPECT_EQ(*outbox::read_cursor(lib.s), 7u);
    EXPECT_EQ(*outbox::meta_get(lib.s, "cursor"), std::optional<std::string>("7"));
}

} // namespace
