/*
 * Drives the play queue from position arithmetic up to replicated edits. position_between makes a
 * position between two neighbours; a QueueAdd or QueueMove carries such a position into a State,
 * where an entry is known by the dot of the operation that added it. A removal leaves that dot in
 * queue.removed, which tells later moves and removes that the entry is gone. live_queue lists the
 * entries and ordered_queue keeps one per episode. The convergence tests apply the same operations
 * in two orders, with each author's own operations in sequence, and compare whole states.
 */
#include <gtest/gtest.h>

#include "ops.hpp"

namespace {

using namespace sync_test;
using P = QueuePosition;

TEST(SyncQueuePositions, BetweenNeighbours) {
    struct Case {
        const char* name;
        std::optional<P> left, right;
        P expected;
    };
    // An append adds 65536 to the left digit and a prepend halves the right one. Between two
    // digits the result is left plus half the gap: 10 and 13 give 10 + 3 / 2 = 11. With no digit
    // free, the left position is kept whole, devices included, and a new level 65536 follows. Half
    // of 1 is 0, so going before digit 1 needs a second level after the 0. The sum 4294901760 +
    // 65536 is one more than 32 bits hold and is capped at 4294967295.
    const Case cases[] = {
        {"empty queue", std::nullopt, std::nullopt, {{65536, "d"}}},
        {"append", P{{65536, "a"}}, std::nullopt, {{131072, "d"}}},
        {"prepend", std::nullopt, P{{65536, "a"}}, {{32768, "d"}}},
        {"room of two", P{{10, "a"}}, P{{13, "b"}}, {{11, "d"}}},
        {"midpoint", P{{10, "a"}}, P{{20, "b"}}, {{15, "d"}}},
        {"adjacent digits", P{{5, "a"}}, P{{6, "b"}}, {{5, "a"}, {65536, "d"}}},
        {"equal digits", P{{7, "a"}}, P{{7, "b"}}, {{7, "a"}, {65536, "d"}}},
        {"before digit 1", std::nullopt, P{{1, "a"}}, {{0, "d"}, {65536, "d"}}},
        {"before leading zero", std::nullopt, P{{0, "a"}, {3, "a"}}, {{0, "a"}, {1, "d"}}},
        {"shared prefix with room", P{{5, "a"}, {3, "b"}}, P{{5, "a"}, {9, "c"}}, {{5, "a"}, {6, "d"}}},
        {"shared prefix equal digits", P{{5, "a"}, {3, "b"}}, P{{5, "a"}, {3, "c"}}, {{5, "a"}, {3, "b"}, {65536, "d"}}},
        {"saturating append", P{{4294901760u, "a"}}, std::nullopt, {{4294967295u, "d"}}},
        {"append past the top", P{{4294967295u, "a"}}, std::nullopt, {{4294967295u, "a"}, {65536, "d"}}},
        {"deep left", P{{5, "a"}, {4294967295u, "a"}}, P{{6, "b"}}, {{5, "a"}, {4294967295u, "a"}, {65536, "d"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        P got = state::position_between(c.left, c.right, "d");
        EXPECT_EQ(got, c.expected);
        // An absent neighbour means an open end, so there is no bound to check on that side.
        if (c.left) {
            EXPECT_LT(*c.left, got);
        }
        if (c.right) {
            EXPECT_LT(got, *c.right);
        }
        EXPECT_TRUE(state::acceptable_position(got));
    }
}

// Appends use up the top-level digits before a second level appears, and prepends do so much
// sooner. The loop runs until the first two-level position, which shows how long positions stay
// short.
TEST(SyncQueuePositions, RepeatedAppendsAndPrepends) {
    std::optional<P> last;
    std::uint64_t appends = 0;
    while (!last || last->size() == 1) {
        P next = state::position_between(last, std::nullopt, "d");
        if (last) {
            ASSERT_LT(*last, next);
        }
        if (next.size() == 1) {
            // The increment belongs in the assertion, whose arguments are evaluated once. The
            // product is computed in 64 bits: at the 65536th append it is 4294967296, which 32
            // bits would wrap to 0, and min then caps it.
            ASSERT_EQ(next[0].digit, std::min<std::uint64_t>(65536 * ++appends, 4294967295u));
        }
        last = next;
    }
    EXPECT_EQ(appends, 65536u); // 65536 * 65535 = 4294901760, then the saturated 4294967295
    EXPECT_EQ(*last, (P{{4294967295u, "d"}, {65536, "d"}}));

    P first{{65536, "d"}};
    // Halving takes 16 steps from 32768 down to 1. After that expected becomes 0 by integer
    // division, which ends the loop, and the next prepend has to open a second level.
    for (std::uint32_t expected = 32768; expected >= 1; expected /= 2) {
        first = state::position_between(std::nullopt, first, "d");
        ASSERT_EQ(first, (P{{expected, "d"}}));
    }
    EXPECT_EQ(state::position_between(std::nullopt, first, "d"), (P{{0, "d"}, {65536, "d"}}));
}

TEST(SyncQueuePositions, RandomInsertsStayBetweenNeighbours) {
    // Insert at random places from several devices; the sorted order must stay strict.
    std::vector<P> queue;
    // A fixed seed repeats the same inserts in each run, so a failure can be reproduced. The
    // lambda steps the generator and then returns the upper 31 bits, since the low bits of such a
    // generator repeat after short periods.
    std::uint64_t rng = 12345;
    auto next = [&] { return rng = rng * 6364136223846793005ull + 1442695040888963407ull, rng >> 33; };
    const char* devices[] = {"a", "b", "c"};
    for (int i = 0; i < 2000; ++i) {
        std::size_t at = queue.empty() ? 0 : next() % (queue.size() + 1);
        // Bias to crowd one spot so deep levels get exercised.
        if (i % 3 == 0 && !queue.empty()) at = 1 % (queue.size() + 1);
        // Neighbours are copied before the insert, which may move the vector's elements. Index 0
        // has no left neighbour and the end has no right one.
        std::optional<P> left = at > 0 ? std::optional<P>(queue[at - 1]) : std::nullopt;
        std::optional<P> right = at < queue.size() ? std::optional<P>(queue[at]) : std::nullopt;
        P p = state::position_between(left, right, devices[next() % 3]);
        ASSERT_TRUE(state::acceptable_position(p));
        if (left) {
            ASSERT_LT(*left, p);
        }
        if (right) {
            ASSERT_LT(p, *right);
        }
        // Inserting at the chosen index keeps the vector sorted. Since p was strictly between its
        // neighbours, the whole queue stays strictly ordered without a full check.
        queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(at), p);
    }
}

struct QueueFixture {
    state::State s;
    std::uint64_t seq = 0;
    Dot add(std::string device, EpisodeKey e, P position) {
        // The author is taken to have seen the whole state: the context is the current version and
        // the number is the device's counter plus one. The returned dot is the entry's identity
        // for later moves and removes.
        Op o = op(device, state::version_of(s.version, device) + 1, s.version, OpKind::QueueAdd{std::move(e), std::move(position)});
        EXPECT_EQ(apply(s, o), ApplyOutcome::Applied);
        return o.dot();
    }
};

// live_queue sorts by position and breaks ties by dot. ordered_queue then keeps, for an episode
// queued twice, the entry with the smallest dot, even if another stands earlier. Here E is at 20
// as B:3 and at 99999 as A:9; A:9 is kept, so E moves from index 1 to index 3 and 13 entries
// become 12.
TEST(SyncQueueOrder, TiesAndDuplicateEpisodes) {
    QueueFixture q;
    const P same{{65536, "x"}};
    Dot b3, a9;
    // B's entry for E first by position, A's with a later position but a smaller dot.
    q.add("B", ep("S", "f"), {{10, "x"}});
    q.add("B", ep("S", "g"), same);
    b3 = q.add("B", ep("S", "E"), {{20, "x"}});
    for (int i = 0; i < 8; ++i) q.add("A", ep("S", "h" + std::to_string(i)), {{static_cast<std::uint32_t>(100000 + i), "x"}});
    a9 = q.add("A", ep("S", "E"), {{99999, "x"}});
    q.add("A", ep("S", "g2"), same);
    ASSERT_EQ(b3, (Dot{"B", 3}));
    ASSERT_EQ(a9, (Dot{"A", 9}));

    auto live = state::live_queue(q.s);
    ASSERT_EQ(live.size(), 13u);
    EXPECT_EQ(live[0].episode, ep("S", "f"));
    EXPECT_EQ(live[1].entry, b3);
    // Equal positions: the smaller dot ("A" < "B") first.
    EXPECT_EQ(live[2].entry, (Dot{"A", 10}));
    EXPECT_EQ(live[3].entry, (Dot{"B", 2}));

    auto ordered = state::ordered_queue(q.s);
    ASSERT_EQ(ordered.size(), 12u);
    EXPECT_EQ(ordered[0].episode, ep("S", "f"));
    EXPECT_EQ(ordered[1].entry, (Dot{"A", 10})); // E is listed by A:9 only, at A:9's position
    EXPECT_EQ(ordered[3].entry, a9);
    for (const auto& entry : ordered) EXPECT_NE(entry.entry, b3);

    // Removing the representative brings the other entry back, at its own place.
    ASSERT_EQ(apply(q.s, op("A", 11, q.s.version, OpKind::QueueRemove{a9})), ApplyOutcome::Applied);
    ordered = state::ordered_queue(q.s);
    EXPECT_EQ(ordered[1].entry, b3);

    state::State empty;
    EXPECT_TRUE(state::live_queue(empty).empty());
    EXPECT_TRUE(state::ordered_queue(empty).empty());
}

TEST(SyncQueueKinds, AddMoveRemove) {
    state::State s;
    // Four plain settings use up A:1 to A:4. The add thus gets dot A:5 and rank 5, one more than
    // the total of its context {A:4}, and A:3 and A:4 remain as dots that are known but never were
    // queue entries.
    for (std::uint64_t i = 1; i <= 4; ++i) ASSERT_EQ(apply(s, op("A", i, {}, OpKind::SetSetting{"k", "v"})), ApplyOutcome::Applied);
    ASSERT_EQ(apply(s, op("A", 5, {}, OpKind::QueueAdd{ep("S", "E"), {{65536, "A"}}})), ApplyOutcome::Applied);
    const Dot entry{"A", 5};
    ASSERT_TRUE(s.queue.entries.contains(entry));
    EXPECT_EQ(s.queue.entries.at(entry).position.stamp, (Stamp{5, "A", 5}));

    struct Step {
        const char* name;
        Op op;
        ApplyOutcome outcome;
    };
    // The rows form one sequence on a shared state, so they cannot be reordered. An entry that was
    // never added and one that was removed give different outcomes. B's third operation applies
    // after its first two ended as UnknownEntry, so such an outcome does not block the author's
    // next operation.
    const Step steps[] = {
        {"move", op("A", 6, {}, OpKind::QueueMove{entry, {{10, "A"}}}), ApplyOutcome::Applied},
        // Equal rank 6, and "0" sorts before "A".
        {"concurrent lower move", op("0", 1, {{"A", 5}}, OpKind::QueueMove{entry, {{20, "0"}}}), ApplyOutcome::Stale},
        {"never added move", op("B", 1, {{"A", 6}}, OpKind::QueueMove{Dot{"A", 4}, {{1, "B"}}}), ApplyOutcome::UnknownEntry},
        {"never added remove", op("B", 2, {{"A", 6}}, OpKind::QueueRemove{Dot{"A", 3}}), ApplyOutcome::UnknownEntry},
        {"remove", op("B", 3, {{"A", 6}}, OpKind::QueueRemove{entry}), ApplyOutcome::Applied},
        {"second remove", op("A", 7, {{"B", 3}}, OpKind::QueueRemove{entry}), ApplyOutcome::EntryRemoved},
        {"move after remove", op("A", 8, {}, OpKind::QueueMove{entry, {{30, "A"}}}), ApplyOutcome::EntryRemoved},
    };
    for (const auto& step : steps) EXPECT_EQ(apply(s, step.op), step.outcome) << step.name;
    EXPECT_TRUE(s.queue.entries.empty());
    // The unknown dots A:3 and A:4 must not enter the removed set; it holds just the entry that
    // really was in the queue.
    EXPECT_EQ(s.queue.removed, (DotSet{entry}));
}

TEST(SyncQueueKinds, EntryOutsideTheAuthorsContextIsUnknownInEveryOrder) {
    // C names B's entry without having applied B's add: a faulty peer. Whichever arrives first,
    // every replica must end the same, so the entry is unknown to such an operation.
    const Op add = op("B", 1, {}, OpKind::QueueAdd{ep("S", "E"), {{65536, "B"}}});
    // The helper adds C's own previous number to the context but nothing of B, so B:1 stays
    // outside both contexts. In state two the entry exists when they arrive, and looking it up
    // without checking the context would remove it there and not in state one.
    const Op blind_remove = op("C", 1, {}, OpKind::QueueRemove{Dot{"B", 1}});
    const Op blind_move = op("C", 2, {}, OpKind::QueueMove{Dot{"B", 1}, {{7, "C"}}});
    state::State one, two;
    EXPECT_EQ(apply(one, blind_remove), ApplyOutcome::UnknownEntry);
    EXPECT_EQ(apply(one, blind_move), ApplyOutcome::UnknownEntry);
    EXPECT_EQ(apply(one, add), ApplyOutcome::Applied);
    EXPECT_EQ(apply(two, add), ApplyOutcome::Applied);
    EXPECT_EQ(apply(two, blind_remove), ApplyOutcome::UnknownEntry);
    EXPECT_EQ(apply(two, blind_move), ApplyOutcome::UnknownEntry);
    EXPECT_EQ(one, two);
    EXPECT_EQ(one.queue.entries.at(Dot{"B", 1}).position.value, (P{{65536, "B"}}));
}

TEST(SyncQueueKinds, UnknownEntryOnEmptyQueue) {
    state::State s;
    EXPECT_EQ(apply(s, op("A", 1, {}, OpKind::QueueMove{Dot{"A", 1}, {{1, "A"}}})), ApplyOutcome::UnknownEntry);
    // The context {A:1} does contain the dot named here, but A:1 was a move and no add, so the
    // entry is still unknown.
    EXPECT_EQ(apply(s, op("A", 2, {}, OpKind::QueueRemove{Dot{"A", 1}})), ApplyOutcome::UnknownEntry);
}

// The remove knows the add and not the move. In state one the move finds the dot in the removed
// set; in state two the remove deletes the moved entry without comparing stamps. If stamps
// decided, a move with a higher one could bring the entry back.
TEST(SyncQueueKinds, RemoveWinsOverConcurrentMoveInBothOrders) {
    const Op add = op("A", 1, {}, OpKind::QueueAdd{ep("S", "E"), {{65536, "A"}}});
    const Op move = op("A", 2, {}, OpKind::QueueMove{Dot{"A", 1}, {{5, "A"}}});
    const Op remove = op("B", 1, {{"A", 1}}, OpKind::QueueRemove{Dot{"A", 1}});
    state::State one, two;
    for (auto* s : {&one, &two}) ASSERT_EQ(apply(*s, add), ApplyOutcome::Applied);
    EXPECT_EQ(apply(one, remove), ApplyOutcome::Applied);
    EXPECT_EQ(apply(one, move), ApplyOutcome::EntryRemoved);
    EXPECT_EQ(apply(two, move), ApplyOutcome::Applied);
    EXPECT_EQ(apply(two, remove), ApplyOutcome::Applied);
    EXPECT_EQ(one, two);
    EXPECT_TRUE(one.queue.entries.empty());
}

// Both moves have context {A:1} and so rank 2; the device decides, and "B" is above "A". The
// position {9,"B"} must win whichever arrives first, and the late loser reports Stale.
TEST(SyncQueueKinds, ConcurrentMovesConverge) {
    const Op add = op("A", 1, {}, OpKind::QueueAdd{ep("S", "E"), {{65536, "A"}}});
    const Op low = op("A", 2, {}, OpKind::QueueMove{Dot{"A", 1}, {{5, "A"}}});
    const Op high = op("B", 1, {{"A", 1}}, OpKind::QueueMove{Dot{"A", 1}, {{9, "B"}}});
    state::State one, two;
    for (auto* s : {&one, &two}) ASSERT_EQ(apply(*s, add), ApplyOutcome::Applied);
    EXPECT_EQ(apply(one, low), ApplyOutcome::Applied);
    EXPECT_EQ(apply(one, high), ApplyOutcome::Applied);
    EXPECT_EQ(apply(two, high), ApplyOutcome::Applied);
    EXPECT_EQ(apply(two, low), ApplyOutcome::Stale);
    EXPECT_EQ(one, two);
    EXPECT_EQ(one.queue.entries.at(Dot{"A", 1}).position.value, (P{{9, "B"}}));
}

TEST(SyncQueueKinds, AddUnderUnseenUnsubscriptionIsBornRemoved) {
    state::State s;
    ASSERT_EQ(apply(s, op("A", 1, {}, OpKind::Unsubscribe{"S"})), ApplyOutcome::Applied);
    ASSERT_EQ(apply(s, op("B", 1, {}, OpKind::QueueAdd{ep("S", "E"), {{65536, "B"}}})), ApplyOutcome::Unsubscribed);
    EXPECT_TRUE(s.queue.entries.empty());
    // The refused add still leaves its dot here. Without it, B's own later move and remove would
    // find no trace of B:1 and could not report EntryRemoved.
    EXPECT_EQ(s.queue.removed, (DotSet{{"B", 1}}));
    EXPECT_EQ(apply(s, op("B", 2, {}, OpKind::QueueMove{Dot{"B", 1}, {{3, "B"}}})), ApplyOutcome::EntryRemoved);
    EXPECT_EQ(apply(s, op("B", 3, {}, OpKind::QueueRemove{Dot{"B", 1}})), ApplyOutcome::EntryRemoved);
}

TEST(SyncQueueKinds, SameEpisodeFromTwoDevices) {
    state::State s;
    ASSERT_EQ(apply(s, op("A", 1, {}, OpKind::QueueAdd{ep("S", "E"), {{65536, "A"}}})), ApplyOutcome::Applied);
    ASSERT_EQ(apply(s, op("B", 1, {}, OpKind::QueueAdd{ep("S", "E"), {{65536, "B"}}})), ApplyOutcome::Applied);
    EXPECT_EQ(s.queue.entries.size(), 2u);
    // Both adds stay in the state, and the duplicate is dropped on reading: A:1 is the smaller dot
    // and stands for the episode.
    EXPECT_EQ(state::ordered_queue(s), (std::vector<state::OrderedQueueEntry>{{Dot{"A", 1}, ep("S", "E")}}));
}

} // namespace
