/*
 * Exercises the read side of the state, plus update_session, the one direct write used here. Most
 * states are filled through apply, which keeps stamps and dots realistic; the ordering test builds
 * its sessions by hand to choose the stamps freely. Sessions come back newest stamp first, while
 * lists of episodes and shows come back in key order. Reads must also tell an episode that was
 * never written from one written with false.
 */
#include <gtest/gtest.h>

#include "ops.hpp"

namespace {

using namespace sync_test;

const EpisodeKey E = ep("S", "e");

// The emptiness check on s.episodes comes after the lookups and the failed update: none of them
// may leave an entry behind, as operator[] on a map would.
TEST(SyncQueries, NeverWrittenEpisode) {
    state::State s;
    EXPECT_EQ(state::played_dot(s, E), std::nullopt);
    EXPECT_FALSE(state::played_flag(s, E));
    EXPECT_EQ(state::current_flag(s, E), std::nullopt);
    EXPECT_TRUE(state::sorted_sessions(s, E).empty());
    EXPECT_FALSE(state::update_session(s, E, SessionKey{"A", "s"}, 1, 1.0, 1));
    EXPECT_TRUE(s.episodes.empty());
    EXPECT_TRUE(state::playback_selection_candidates(s).empty());
}

// Writing false still creates a register, so played_dot returns A:1, where the never written
// episode gives nullopt. Checkpoints refer to that dot, so it must be readable whatever the flag
// says. played_entries goes by the flag and lists "f" alone.
TEST(SyncQueries, PlayedFalseStillNamesGeneration) {
    state::State s;
    ASSERT_EQ(apply(s, op("A", 1, {}, OpKind::SetPlayed{E, false})), ApplyOutcome::Applied);
    ASSERT_EQ(apply(s, op("A", 2, {}, OpKind::SetPlayed{ep("S", "f"), true})), ApplyOutcome::Applied);
    EXPECT_FALSE(state::played_flag(s, E));
    EXPECT_EQ(state::played_dot(s, E), (Dot{"A", 1}));
    EXPECT_EQ(state::played_entries(s), (std::vector<EpisodeKey>{ep("S", "f")}));
}

// A state holding sessions of E with the given stamps (queries read plain values, so the
// state is built directly).
state::State with_sessions(const std::vector<Stamp>& stamps) {
    state::State s;
    auto& sessions = s.episodes[E].sessions;
    for (const auto& stamp : stamps) {
        // Rank and seq go into the session name, so distinct stamps of one device get distinct
        // keys: {5,"A",2} becomes "s5-2" and {5,"A",3} becomes "s5-3". The position is rank * 10,
        // which lets a caller see from the plain list which rank it got.
        sessions[SessionKey{stamp.device, "s" + std::to_string(stamp.rank) + "-" + std::to_string(stamp.seq)}] =
            SessionState{stamp, stamp.rank * 10, 1.0, stamp.seq};
    }
    return s;
}

TEST(SyncQueries, SessionsNewestFirst) {
    struct Case {
        const char* name;
        std::vector<Stamp> stamps;
        std::vector<Stamp> newest_first;
    };
    const Case cases[] = {
        {"by rank", {{4, "A", 1}, {9, "B", 1}, {7, "C", 1}}, {{9, "B", 1}, {7, "C", 1}, {4, "A", 1}}},
        {"equal rank: device", {{5, "A", 9}, {5, "B", 1}}, {{5, "B", 1}, {5, "A", 9}}},
        {"equal rank and device: seq", {{5, "A", 2}, {5, "A", 3}}, {{5, "A", 3}, {5, "A", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = with_sessions(c.stamps);
        auto with_stamps = state::episode_sessions(s, E);
        auto plain = state::sorted_sessions(s, E);
        // Both sizes are asserted before the loop indexes the lists, so a short result ends the
        // test instead of reading past the end.
        ASSERT_EQ(with_stamps.size(), c.newest_first.size());
        ASSERT_EQ(plain.size(), c.newest_first.size());
        for (std::size_t i = 0; i < c.newest_first.size(); ++i) {
            EXPECT_EQ(with_stamps[i].stamp, c.newest_first[i]);
            EXPECT_EQ(plain[i].key, with_stamps[i].key);
            EXPECT_EQ(plain[i].position_ms, c.newest_first[i].rank * 10);
        }
        auto candidates = state::playback_selection_candidates(s);
        // An episode yields one candidate however many sessions it has, and that is its newest
        // session: ranks 4, 9 and 7 give the one with rank 9.
        ASSERT_EQ(candidates.size(), 1u);
        EXPECT_EQ(candidates[0].stamp, c.newest_first[0]);
        EXPECT_EQ(candidates[0].episode, E);
        EXPECT_EQ(state::episodes_with_sessions(s), (std::vector<EpisodeKey>{E}));
    }
}

// update_session takes no operation, so it has no stamp to give: position, speed and time change
// while {1,"A",1} stays, and the session keeps its place among the others. The key joins the
// checkpoint's author and its session name, so neither "t" of A nor "s" of B matches; both calls
// return false and create nothing.
TEST(SyncQueries, UpdateSessionKeepsStamp) {
    state::State s;
    ASSERT_EQ(apply(s, op("A", 1, {}, OpKind::Checkpoint{E, "s", std::nullopt, true, 10, 1.0}, 100)), ApplyOutcome::Applied);
    EXPECT_TRUE(state::update_session(s, E, SessionKey{"A", "s"}, 99, 2.0, 500));
    EXPECT_EQ(s.episodes.at(E).sessions.at(SessionKey{"A", "s"}), (SessionState{Stamp{1, "A", 1}, 99, 2.0, 500}));
    EXPECT_FALSE(state::update_session(s, E, SessionKey{"A", "t"}, 1, 1.0, 1));
    EXPECT_FALSE(state::update_session(s, E, SessionKey{"B", "s"}, 1, 1.0, 1));
    EXPECT_EQ(s.episodes.at(E).sessions.size(), 1u);
}

TEST(SyncQueries, EpisodeListsInKeyOrder) {
    state::State s;
    // Applied out of key order; every list comes back in key order.
    const EpisodeKey keys[] = {ep("b", "1"), ep("B", "2"), ep("a", "0"), ep("B", "10")};
    std::uint64_t seq = 0;
    for (const auto& k : keys) {
        // The dot is kept because the checkpoint two operations later must name the played write
        // of the same episode. For the first key these are A:1, A:2 and A:3, with the checkpoint
        // naming A:1.
        const Dot played{"A", ++seq};
        ASSERT_EQ(apply(s, op("A", played.seq, {}, OpKind::SetPlayed{k, true})), ApplyOutcome::Applied);
        ASSERT_EQ(apply(s, op("A", ++seq, {}, OpKind::SetCurrent{k, true})), ApplyOutcome::Applied);
        ASSERT_EQ(apply(s, op("A", ++seq, {}, OpKind::Checkpoint{k, "s", played, true, 1, 1.0})), ApplyOutcome::Applied);
    }
    // Ids are text, so "10" comes before "2", and show "B" comes before "a" by byte value.
    const std::vector<EpisodeKey> sorted = {ep("B", "10"), ep("B", "2"), ep("a", "0"), ep("b", "1")};
    EXPECT_EQ(state::played_entries(s), sorted);
    EXPECT_EQ(state::episodes_with_sessions(s), sorted);
    auto current = state::current_entries(s);
    auto candidates = state::playback_selection_candidates(s);
    ASSERT_EQ(current.size(), 4u);
    ASSERT_EQ(candidates.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(current[i].episode, sorted[i]);
        EXPECT_EQ(candidates[i].episode, sorted[i]);
    }
}

TEST(SyncQueries, SubscribedShows) {
    state::State s;
    ASSERT_EQ(apply(s, op("A", 1, {}, OpKind::Subscribe{"b", "Bee"})), ApplyOutcome::Applied);
    ASSERT_EQ(apply(s, op("A", 2, {}, OpKind::Subscribe{"a", "Ay"})), ApplyOutcome::Applied);
    ASSERT_EQ(apply(s, op("A", 3, {}, OpKind::Subscribe{"c", "See"})), ApplyOutcome::Applied);
    ASSERT_EQ(apply(s, op("A", 4, {}, OpKind::Unsubscribe{"c"})), ApplyOutcome::Applied);
    // An unsubscribed show keeps its record in s.shows, and subscribed_shows has to filter it out.
    // Code that walks s.shows directly would still meet "c".
    EXPECT_TRUE(s.shows.contains("c"));
    EXPECT_EQ(state::subscribed_shows(s), (std::vector<state::SubscribedShow>{{"a", "Ay"}, {"b", "Bee"}}));
}

} // namespace
