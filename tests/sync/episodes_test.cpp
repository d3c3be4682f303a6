/*
 * Applies hand-built operations on one episode or a few and checks both the reported outcome and
 * what is left in the state. Saved, current and played are registers where the higher stamp wins,
 * while checkpoints write sessions keyed by device and session name. The two meet in the played
 * register: the dot of its winning write is the generation a checkpoint must name to be applied.
 * Within a state the seqs of one device run 1, 2, 3 and so on, which is why settings writes appear
 * as filler before the operation a test is about.
 */
#include <gtest/gtest.h>

#include "ops.hpp"

namespace {

using namespace sync_test;

const EpisodeKey E = ep("S", "e");

// An empty generation stands for an episode with no played write; start asks for the sessions its
// author saw to be dropped.
OpKind checkpoint(std::string session, std::optional<Dot> generation, bool start, std::uint64_t position,
                  double speed = 1.0) {
    return OpKind::Checkpoint{E, std::move(session), std::move(generation), start, position, speed};
}

TEST(SyncEpisodes, SavedOnUnknownEpisode) {
    state::State s;
    ASSERT_EQ(apply(s, op("A", 1, {}, OpKind::SetSaved{E, true}, 777)), ApplyOutcome::Applied);
    const auto& e = s.episodes.at(E);
    ASSERT_TRUE(e.saved);
    // The operation's wall time, 777, is stored next to the flag.
    EXPECT_EQ(e.saved->value, (SavedValue{true, 777}));
    EXPECT_EQ(e.saved->stamp, (Stamp{1, "A", 1}));
    EXPECT_FALSE(e.current);
    EXPECT_FALSE(e.played);
    EXPECT_TRUE(s.shows.empty()); // episode kinds never create a show
}

TEST(SyncEpisodes, ConcurrentRegisterWritesConverge) {
    struct Case {
        const char* name;
        OpKind low, high;
    };
    const Case cases[] = {
        {"saved", OpKind::SetSaved{E, true}, OpKind::SetSaved{E, false}},
        {"current", OpKind::SetCurrent{E, false}, OpKind::SetCurrent{E, true}},
        {"played", OpKind::SetPlayed{E, true}, OpKind::SetPlayed{E, false}},
    };
    for (const auto& c : cases) {
        // Equal ranks: device "B" beats "A".
        const Op low = op("A", 1, {}, c.low), high = op("B", 1, {}, c.high);
        // Neither operation has the other in its context, so they are concurrent, and the two
        // states take them in opposite orders.
        state::State one, two;
        ASSERT_EQ(apply(one, low), ApplyOutcome::Applied);
        ASSERT_EQ(apply(one, high), ApplyOutcome::Applied);
        ASSERT_EQ(apply(two, high), ApplyOutcome::Applied);
        EXPECT_EQ(apply(two, low), ApplyOutcome::Stale) << c.name;
        EXPECT_EQ(one, two) << c.name;
        // The register holds B's write in both orders.
        const auto& e = one.episodes.at(E);
        // A case writes one register, so the first one present is the one under test.
        const Stamp& winner = e.saved ? e.saved->stamp : e.current ? e.current->stamp : e.played->stamp;
        EXPECT_EQ(winner, (Stamp{1, "B", 1})) << c.name;
    }
}

TEST(SyncEpisodes, CurrentTouchesOnlyItsEpisode) {
    state::State s;
    ASSERT_EQ(apply(s, op("A", 1, {}, OpKind::SetCurrent{ep("S", "1"), true})), ApplyOutcome::Applied);
    ASSERT_EQ(apply(s, op("A", 2, {}, OpKind::SetCurrent{ep("S", "2"), true})), ApplyOutcome::Applied);
    ASSERT_EQ(apply(s, op("A", 3, {}, OpKind::SetCurrent{ep("S", "3"), false})), ApplyOutcome::Applied);
    EXPECT_EQ(state::current_flag(s, ep("S", "1")), true);
    EXPECT_EQ(state::current_flag(s, ep("S", "2")), true);
    // A flag written as false is still listed, not left out.
    EXPECT_EQ(state::current_entries(s), (std::vector<state::CurrentEntry>{
                                             {ep("S", "1"), true}, {ep("S", "2"), true}, {ep("S", "3"), false}}));
}

TEST(SyncEpisodes, PlayedGenerations) {
    state::State s;
    ASSERT_EQ(apply(s, op("B", 1, {}, checkpoint("s1", std::nullopt, true, 100))), ApplyOutcome::Applied);
    // Uses up seqs 1 to 6 so that the played write gets the dot A 7, which the cases below can
    // miss by seq or by device.
    for (std::uint64_t i = 1; i <= 6; ++i) ASSERT_EQ(apply(s, op("A", i, {}, OpKind::SetSetting{"k", "v"})), ApplyOutcome::Applied);
    ASSERT_EQ(apply(s, op("A", 7, {{"B", 1}}, OpKind::SetPlayed{E, true})), ApplyOutcome::Applied);
    // The played write had B 1 in its context and opened a new generation, so session s1 is gone.
    EXPECT_TRUE(s.episodes.at(E).sessions.empty());
    EXPECT_EQ(state::played_dot(s, E), (Dot{"A", 7}));

    struct Case {
        const char* name;
        std::optional<Dot> generation;
        ApplyOutcome outcome;
    };
    const Case cases[] = {
        {"no generation", std::nullopt, ApplyOutcome::OtherGeneration},
        {"older generation", Dot{"A", 6}, ApplyOutcome::OtherGeneration},
        {"same seq other device", Dot{"B", 7}, ApplyOutcome::OtherGeneration},
        {"current generation", Dot{"A", 7}, ApplyOutcome::Applied},
    };
    // B's seq 1 went to the first checkpoint, so the cases run as B 2 to B 5. Their context holds
    // A 7, because even the right generation is refused when it lies outside the author's context.
    std::uint64_t seq = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Just the episodes are compared: a refused checkpoint still moves the version on.
        auto before = s.episodes;
        EXPECT_EQ(apply(s, op("B", ++seq, {{"A", 7}}, checkpoint("s2", c.generation, false, 200))), c.outcome);
        if (c.outcome != ApplyOutcome::Applied) {
            EXPECT_EQ(s.episodes, before);
        }
    }
    EXPECT_EQ(s.episodes.at(E).sessions.size(), 1u);

    // A generation named for an episode with no played register is another generation too.
    state::State fresh;
    EXPECT_EQ(apply(fresh, op("B", 1, {}, checkpoint("s", Dot{"A", 7}, true, 1))), ApplyOutcome::OtherGeneration);
    EXPECT_TRUE(fresh.episodes.empty());
}

TEST(SyncEpisodes, GenerationOutsideTheAuthorsContextIsAnotherGeneration) {
    // B names A's played write as its generation without having applied it (a faulty peer).
    // Tested against the state it would pass or fail by arrival order; it fails in both.
    const Op played = op("A", 1, {}, OpKind::SetPlayed{E, true});
    const Op blind = op("B", 1, {}, checkpoint("s", Dot{"A", 1}, true, 10));
    state::State one, two;
    EXPECT_EQ(apply(one, blind), ApplyOutcome::OtherGeneration);
    EXPECT_EQ(apply(one, played), ApplyOutcome::Applied);
    EXPECT_EQ(apply(two, played), ApplyOutcome::Applied);
    EXPECT_EQ(apply(two, blind), ApplyOutcome::OtherGeneration);
    EXPECT_EQ(one, two);
    // The same checkpoint made after seeing the played write is applied.
    EXPECT_EQ(apply(two, op("B", 2, {{"A", 1}}, checkpoint("s", Dot{"A", 1}, true, 10))), ApplyOutcome::Applied);
}

TEST(SyncEpisodes, StalePlayedKeepsSessions) {
    state::State s;
    // Played set to false opens a generation as well, so the checkpoint below names A 1.
    ASSERT_EQ(apply(s, op("A", 1, {}, OpKind::SetPlayed{E, false})), ApplyOutcome::Applied);
    ASSERT_EQ(apply(s, op("A", 2, {}, checkpoint("s", Dot{"A", 1}, true, 50))), ApplyOutcome::Applied);
    // Rank 1 against the register's rank 1 and device "A" > "0": stale.
    EXPECT_EQ(apply(s, op("0", 1, {}, OpKind::SetPlayed{E, true})), ApplyOutcome::Stale);
    // Sessions are dropped when a played write wins; the stale one must not touch them.
    EXPECT_EQ(s.episodes.at(E).sessions.size(), 1u);
    EXPECT_EQ(state::played_dot(s, E), (Dot{"A", 1}));
}

// A's context of B 3 and C 8 covers s1, written by B 3, but not s2, written by C 9. With start set
// the first is dropped and the second stays; without it both stay. The settings writes bring the
// seqs up to 3 and 9.
TEST(SyncEpisodes, StartingCheckpointDropsSessionsItsAuthorSaw) {
    for (bool start : {true, false}) {
        SCOPED_TRACE(start ? "start" : "no start");
        state::State s;
        ASSERT_EQ(apply(s, op("B", 1, {}, OpKind::SetSetting{"k", "v"})), ApplyOutcome::Applied);
        ASSERT_EQ(apply(s, op("B", 2, {}, OpKind::SetSetting{"k", "v"})), ApplyOutcome::Applied);
        ASSERT_EQ(apply(s, op("B", 3, {}, checkpoint("s1", std::nullopt, true, 10))), ApplyOutcome::Applied);
        for (std::uint64_t i = 1; i <= 8; ++i) ASSERT_EQ(apply(s, op("C", i, {}, OpKind::SetSetting{"c", "v"})), ApplyOutcome::Applied);
        ASSERT_EQ(apply(s, op("C", 9, {}, checkpoint("s2", std::nullopt, true, 20))), ApplyOutcome::Applied);

        ASSERT_EQ(apply(s, op("A", 1, {{"B", 3}, {"C", 8}}, checkpoint("s3", std::nullopt, start, 30))), ApplyOutcome::Applied);
        std::vector<SessionKey> keys;
        // Map order, by device and then session, fixes the expected lists.
        for (const auto& [key, session] : s.episodes.at(E).sessions) keys.push_back(key);
        if (start) {
            EXPECT_EQ(keys, (std::vector<SessionKey>{{"A", "s3"}, {"C", "s2"}}));
        } else {
            EXPECT_EQ(keys, (std::vector<SessionKey>{{"A", "s3"}, {"B", "s1"}, {"C", "s2"}}));
        }
    }
}

TEST(SyncEpisodes, CheckpointsOfOneSessionOverwrite) {
    state::State s;
    ASSERT_EQ(apply(s, op("A", 1, {}, checkpoint("s", std::nullopt, true, 10, 1.0), 100)), ApplyOutcome::Applied);
    ASSERT_EQ(apply(s, op("A", 2, {}, checkpoint("s", std::nullopt, false, 20, 1.5), 200)), ApplyOutcome::Applied);
    // A second start of the same session overwrites it instead of removing it.
    ASSERT_EQ(apply(s, op("A", 3, {}, checkpoint("s", std::nullopt, true, 30, 2.0), 300)), ApplyOutcome::Applied);
    const auto& sessions = s.episodes.at(E).sessions;
    ASSERT_EQ(sessions.size(), 1u);
    // Rank 3 and time 300 come from the third write, and nothing of the first two remains.
    EXPECT_EQ(sessions.at(SessionKey{"A", "s"}), (SessionState{Stamp{3, "A", 3}, 30, 2.0, 300}));
}

TEST(SyncEpisodes, GuardComesBeforeGeneration) {
    state::State s;
    ASSERT_EQ(apply(s, op("A", 1, {}, OpKind::SetPlayed{E, true})), ApplyOutcome::Applied);
    ASSERT_EQ(apply(s, op("A", 2, {}, OpKind::Unsubscribe{"S"})), ApplyOutcome::Applied);
    // B has not seen the unsubscribe, A 2, so both checkpoints are turned away by it. The second
    // names no generation and would answer OtherGeneration if that test came first.
    EXPECT_EQ(apply(s, op("B", 1, {{"A", 1}}, checkpoint("s", Dot{"A", 1}, true, 5))), ApplyOutcome::Unsubscribed);
    EXPECT_EQ(apply(s, op("B", 2, {{"A", 1}}, checkpoint("s", std::nullopt, true, 5))), ApplyOutcome::Unsubscribed);
}

} // namespace
