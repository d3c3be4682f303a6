/*
 * Covers subscriptions, unsubscriptions and the setting registers. An unsubscription erases what
 * the state holds for its show and leaves its own dot behind; later writes to that show are
 * refused unless their context covers it. Concurrent subscribes are kept side by side until one
 * arrives that has seen them, and the highest stamp gives the title. Settings hold one value each,
 * and the higher stamp wins. Several tests repeat the same operations in both orders, because
 * replicas must agree whatever arrives first.
 */
#include <gtest/gtest.h>

#include "ops.hpp"

namespace {

using namespace sync_test;

TEST(SyncShows, ConcurrentSubscribesKeepBothUntilOneSeesThem) {
    // A's subscribe has the higher rank (its context is larger), B's the greater device text.
    const Op a = op("A", 2, {}, OpKind::Subscribe{"S", "From A"});
    const Op a1 = op("A", 1, {}, OpKind::SetSetting{"x", "1"});
    const Op b = op("B", 1, {}, OpKind::Subscribe{"S", "From B"});
    for (bool a_first : {true, false}) {
        SCOPED_TRACE(a_first ? "A first" : "B first");
        state::State s;
        // A's second operation has {A:1} in its context, so the first goes in ahead of both
        // orders. It also lifts A's subscribe to rank 2, against rank 1 for B.
        ASSERT_EQ(apply(s, a1), ApplyOutcome::Applied);
        ASSERT_EQ(apply(s, a_first ? a : b), ApplyOutcome::Applied);
        ASSERT_EQ(apply(s, a_first ? b : a), ApplyOutcome::Applied);
        const auto& records = s.shows.at("S").subscribes;
        ASSERT_EQ(records.size(), 2u);
        // Records are kept in ascending stamp order, so the last one supplies the title. That is
        // "From A" here, although "B" is the greater device: rank is compared before device.
        EXPECT_LT(records[0].stamp, records[1].stamp);
        EXPECT_EQ(state::subscribed_shows(s), (std::vector<state::SubscribedShow>{{"S", "From A"}}));

        // C's context {A:2, B:1} covers both records, so its subscribe replaces them. A context
        // with one of the two would not show that a whole set can be dropped.
        ASSERT_EQ(apply(s, op("C", 1, {{"A", 2}, {"B", 1}}, OpKind::Subscribe{"S", "From C"})), ApplyOutcome::Applied);
        ASSERT_EQ(s.shows.at("S").subscribes.size(), 1u);
        EXPECT_EQ(state::subscribed_shows(s), (std::vector<state::SubscribedShow>{{"S", "From C"}}));
    }
}

TEST(SyncShows, EqualRanksOrderedByDevice) {
    state::State s;
    ASSERT_EQ(apply(s, op("B", 1, {}, OpKind::Subscribe{"S", "From B"})), ApplyOutcome::Applied);
    ASSERT_EQ(apply(s, op("A", 1, {}, OpKind::Subscribe{"S", "From A"})), ApplyOutcome::Applied);
    // Both stamps have rank 1 and seq 1, so the device decides: B gives the title though it was
    // applied first, and A's record is at the front.
    EXPECT_EQ(state::subscribed_shows(s)[0].title, "From B");
    // An empty context has rank 1 and drops no record.
    EXPECT_EQ(s.shows.at("S").subscribes.front().stamp.rank, 1u);
    EXPECT_EQ(s.shows.at("S").subscribes.size(), 2u);
}

// Each kind that writes to a show or its episodes must respect the unsubscription. A new kind of
// that sort belongs in this table.
TEST(SyncShows, UnsubscriptionGuard) {
    struct Case {
        const char* name;
        OpKind kind;
    };
    const Case cases[] = {
        {"subscribe", OpKind::Subscribe{"S", "T"}},
        {"show setting", OpKind::SetShowSetting{"S", ShowSetting::Pinned{true}}},
        {"saved", OpKind::SetSaved{ep("S", "e"), true}},
        {"current", OpKind::SetCurrent{ep("S", "e"), true}},
        {"played", OpKind::SetPlayed{ep("S", "e"), true}},
        {"checkpoint", OpKind::Checkpoint{ep("S", "e"), "s", std::nullopt, true, 5, 1.0}},
        {"queue add", OpKind::QueueAdd{ep("S", "e"), {{65536, "B"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state::State s;
        // Three earlier operations of A let the next context know A without knowing the
        // unsubscription: {A:3} falls one short of A:4. Testing merely whether the author has
        // heard of A would let that write through.
        for (std::uint64_t i = 1; i <= 3; ++i) ASSERT_EQ(apply(s, op("A", i, {}, OpKind::SetSetting{"k", "v"})), ApplyOutcome::Applied);
        ASSERT_EQ(apply(s, op("A", 4, {}, OpKind::Unsubscribe{"S"})), ApplyOutcome::Applied);
        auto after_unsubscribe = s;

        Op unseen = op("B", 1, {{"A", 3}}, c.kind);
        EXPECT_EQ(apply(s, unseen), ApplyOutcome::Unsubscribed);
        EXPECT_EQ(s.shows, after_unsubscribe.shows);
        EXPECT_EQ(s.episodes, after_unsubscribe.episodes);
        // Entries alone are compared here, not the whole queue, because a refused add still puts
        // its dot into queue.removed.
        EXPECT_TRUE(s.queue.entries.empty());

        // The same write under context {A:4} goes through, so an unsubscription does not close the
        // show for good. For the queue add this is a new dot, B:2, apart from the refused B:1.
        Op seen = op("B", 2, {{"A", 4}}, c.kind);
        EXPECT_EQ(apply(s, seen), ApplyOutcome::Applied);
    }
}

TEST(SyncShows, UnsubscribeErasesConcurrentWritesOfItsShow) {
    state::State s;
    const EpisodeKey e1 = ep("S", "e1"), e2 = ep("S", "e2"), other = ep("T", "e1");
    // The place in this list sets the number of the write: the sixth row is B:6 and the seventh
    // B:7, which the queue checks below depend on. Adding a row before them shifts those dots.
    const std::pair<const char*, OpKind> before[] = {
        {"subscribe", OpKind::Subscribe{"S", "Show"}},
        {"setting", OpKind::SetShowSetting{"S", ShowSetting::PlaybackSpeed{1.5}}},
        {"played", OpKind::SetPlayed{e1, true}},
        {"saved", OpKind::SetSaved{e2, true}},
        {"other saved", OpKind::SetSaved{other, true}},
        {"queue S", OpKind::QueueAdd{e1, {{65536, "B"}}}},
        {"queue T", OpKind::QueueAdd{other, {{131072, "B"}}}},
        {"global", OpKind::SetSetting{"k", "v"}},
    };
    std::uint64_t seq = 0;
    for (const auto& [name, kind] : before) ASSERT_EQ(apply(s, op("B", ++seq, {}, kind)), ApplyOutcome::Applied) << name;
    // Also an episode key whose show is a prefix-extension of S: it must survive.
    ASSERT_EQ(apply(s, op("B", ++seq, {}, OpKind::SetSaved{ep("S2", "e"), true})), ApplyOutcome::Applied);
    auto settings = s.settings;

    // A's context is empty, so B's nine writes are concurrent with it. They go all the same, which
    // matches the opposite order of arrival, where they would be refused.
    ASSERT_EQ(apply(s, op("A", 1, {}, OpKind::Unsubscribe{"S"})), ApplyOutcome::Applied);
    const auto& show = s.shows.at("S");
    EXPECT_TRUE(show.subscribes.empty());
    EXPECT_TRUE(show.settings.empty());
    EXPECT_EQ(show.unsubscribed, (VersionVector{{"A", 1}}));
    EXPECT_FALSE(s.episodes.contains(e1));
    EXPECT_FALSE(s.episodes.contains(e2));
    EXPECT_TRUE(s.episodes.contains(other));
    EXPECT_TRUE(s.episodes.contains(ep("S2", "e")));
    // The erased queue entry must leave its dot, as an ordinary removal does, so that a later move
    // of B:6 is told the entry is gone. The entry for show "T" is untouched.
    EXPECT_EQ(s.queue.removed, (DotSet{{"B", 6}}));
    EXPECT_EQ(s.queue.entries.size(), 1u);
    EXPECT_TRUE(s.queue.entries.contains(Dot{"B", 7}));
    EXPECT_EQ(s.settings, settings);
    // Erasing content does not take back the counters: B stays at 9, since its operations were
    // still applied.
    EXPECT_EQ(s.version, (VersionVector{{"A", 1}, {"B", 9}}));
    EXPECT_TRUE(state::subscribed_shows(s).empty());
}

// The record is needed even where nothing can be erased, because a concurrent write to the show
// may arrive later and must be refused. It holds the unsubscription's own dot A:2, not the A:1
// from its context.
TEST(SyncShows, UnsubscribeOfUnknownShowIsRecorded) {
    state::State s;
    ASSERT_EQ(apply(s, op("A", 1, {}, OpKind::SetSetting{"k", "v"})), ApplyOutcome::Applied);
    ASSERT_EQ(apply(s, op("A", 2, {}, OpKind::Unsubscribe{"S"})), ApplyOutcome::Applied);
    ShowState expected;
    expected.unsubscribed = {{"A", 2}};
    EXPECT_EQ(s.shows, (decltype(s.shows){{"S", expected}}));
}

TEST(SyncShows, ConcurrentGlobalSettingWrites) {
    const Op low = op("A", 1, {}, OpKind::SetSetting{"k", "low"});
    const Op high = op("B", 2, {}, OpKind::SetSetting{"k", "high"});
    const Op b1 = op("B", 1, {}, OpKind::SetSetting{"other", std::nullopt});
    for (bool low_first : {true, false}) {
        SCOPED_TRACE(low_first ? "low first" : "high first");
        state::State s;
        // B's second write has B:1 in its context, so b1 goes first in both orders. This gives
        // "high" rank 2 and "low" rank 1.
        ASSERT_EQ(apply(s, b1), ApplyOutcome::Applied);
        ASSERT_EQ(apply(s, low_first ? low : high), ApplyOutcome::Applied);
        // The second write applies if it is the higher one and is Stale otherwise; the stored
        // value is "high" in both cases.
        EXPECT_EQ(apply(s, low_first ? high : low), low_first ? ApplyOutcome::Applied : ApplyOutcome::Stale);
        EXPECT_EQ(s.settings.at("k").value, "high");
        // A cleared setting stays as a register with no value.
        ASSERT_TRUE(s.settings.contains("other"));
        EXPECT_EQ(s.settings.at("other").value, std::nullopt);
    }
}

// Follows one register from a value to a cleared value. Clearing is an ordinary write with a
// stamp, so it can lose to an older or concurrent value like other writes.
TEST(SyncShows, ShowSettingRegister) {
    state::State s;
    ASSERT_EQ(apply(s, op("B", 1, {}, OpKind::SetSetting{"k", "v"})), ApplyOutcome::Applied);
    ASSERT_EQ(apply(s, op("B", 2, {}, OpKind::SetShowSetting{"S", ShowSetting::PlaybackSpeed{1.5}})), ApplyOutcome::Applied);
    // For a show absent before: one register and no subscribe record.
    EXPECT_TRUE(s.shows.at("S").subscribes.empty());
    EXPECT_EQ(s.shows.at("S").settings.size(), 1u);

    // A null with a lower stamp (rank 1 < 3) loses.
    EXPECT_EQ(apply(s, op("A", 1, {}, OpKind::SetShowSetting{"S", ShowSetting::PlaybackSpeed{}})), ApplyOutcome::Stale);
    EXPECT_EQ(state::show_setting_value(s, "S", ShowSettingField::PlaybackSpeed), ShowSetting(ShowSetting::PlaybackSpeed{1.5}));
    // With a higher stamp the register holds null, which differs from no register.
    EXPECT_EQ(apply(s, op("A", 2, {{"B", 2}}, OpKind::SetShowSetting{"S", ShowSetting::PlaybackSpeed{}})), ApplyOutcome::Applied);
    // The result has two layers: the outer optional says whether a register exists, and has_value
    // says whether it holds something. A cleared speed gives a present result without a value,
    // while an unwritten field or an unknown show gives nullopt. Callers that test just the outer
    // layer would take a cleared setting for a set one.
    auto value = state::show_setting_value(s, "S", ShowSettingField::PlaybackSpeed);
    ASSERT_TRUE(value);
    EXPECT_FALSE(value->has_value());
    EXPECT_EQ(value->field(), ShowSettingField::PlaybackSpeed);
    EXPECT_EQ(state::show_setting_value(s, "S", ShowSettingField::Pinned), std::nullopt);
    EXPECT_EQ(state::show_setting_value(s, "T", ShowSettingField::PlaybackSpeed), std::nullopt);
}

} // namespace
