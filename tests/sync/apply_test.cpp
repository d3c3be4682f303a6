/*
 * Pins down how an operation is admitted to the merged state: apply_op() either fails with an
 * error and leaves the state alone, or consumes the operation as applied, duplicate or invalid.
 * The tests go through the envelope checks, duplicates, waiting for missing context and bad
 * content, then the content rules of validate_kind() on their own. The last one checks that
 * new_local_op() builds operations that fit the state's version. Each test starts from an empty
 * state, so their order does not matter.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "ops.hpp"

namespace {

using namespace sync_test;
using state::apply_op;

// Valid content, so where a test using it expects a refusal, the cause lies in the envelope or the
// context.
const OpKind subscribe_s = OpKind::Subscribe{"S", "Show"};

// The context must name the author's previous operation: seq 3 needs an entry of 2 for "A", so 1
// is malformed. For seq 1 the entry may be 0 or absent. The row with schema 2 and seq 0 breaks two
// rules and shows that the schema is judged first.
TEST(SyncApply, EnvelopeChecks) {
    struct Case {
        const char* name;
        std::uint32_t schema;
        std::uint64_t seq;
        VersionVector context;
        const char* error; // nullptr: consumed
    };
    const Case cases[] = {
        {"schema 2", 2, 1, {}, "Envelope(UnsupportedSchema(2))"},
        {"schema 2 beats malformed", 2, 0, {}, "Envelope(UnsupportedSchema(2))"},
        {"schema 0", 0, 1, {}, "Envelope(UnsupportedSchema(0))"},
        {"seq 0", 1, 0, {}, "Envelope(Malformed)"},
        {"seq 1 without own entry", 1, 1, {}, nullptr},
        {"seq 1 with own entry 0", 1, 1, {{"A", 0}}, nullptr},
        {"seq 3 with own entry 1", 1, 3, {{"A", 1}}, "Envelope(Malformed)"},
        {"seq 2 without own entry", 1, 2, {{"B", 1}}, "Envelope(Malformed)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each row, so an accepted operation cannot make a later row a duplicate.
        state::State s;
        Op o;
        o.schema_version = c.schema;
        o.device = "A";
        o.seq = c.seq;
        o.context = c.context;
        o.kind = subscribe_s;
        auto before = s;
        auto r = apply_op(s, o);
        if (c.error) {
            // A failed ASSERT leaves the whole test, not just this row; it guards the reading of
            // error(), which exists only on failure.
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.error);
            EXPECT_EQ(r.error().kind, ApplyError::Kind::Envelope);
            EXPECT_EQ(s, before);
        } else {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(*r, ApplyOutcome::Applied);
            // Both accepted rows carry seq 1, so one expected version fits them.
            EXPECT_EQ(s.version, (VersionVector{{"A", 1}}));
        }
    }
}

// The operation is already applied, so its number alone would make it a duplicate. Expecting the
// error shows that the schema is checked before the version is consulted.
TEST(SyncApply, UnsupportedSchemaWinsOverDuplicate) {
    state::State s;
    Op o = op("A", 1, {}, subscribe_s);
    ASSERT_EQ(apply(s, o), ApplyOutcome::Applied);
    o.schema_version = 2;
    auto r = apply_op(s, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Envelope(UnsupportedSchema(2))");
}

TEST(SyncApply, DuplicateLeavesStateAsItWas) {
    state::State s;
    Op o = op("A", 1, {}, subscribe_s);
    ASSERT_EQ(apply(s, o), ApplyOutcome::Applied);
    auto after_first = s;
    EXPECT_EQ(apply(s, o), ApplyOutcome::Duplicate);
    EXPECT_EQ(s, after_first);
    // An old operation whose context is no longer covered is still a duplicate, not NotReady.
    Op odd = op("A", 1, {{"Z", 9}}, subscribe_s);
    EXPECT_EQ(apply(s, odd), ApplyOutcome::Duplicate);
}

// B's operation has seen A up to 5 while the state holds only 4, so it must be refused without a
// trace. The same object is applied once A's fifth is in, which shows that the refusal is not
// final.
TEST(SyncApply, HeldBackUntilContextApplied) {
    state::State s;
    for (std::uint64_t i = 1; i <= 4; ++i) ASSERT_EQ(apply(s, op("A", i, {}, OpKind::SetSetting{"k", "v"})), ApplyOutcome::Applied);
    Op b = op("B", 1, {{"A", 5}}, OpKind::SetSetting{"k", "b"});
    auto before = s;
    auto r = apply_op(s, b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "NotReady");
    EXPECT_EQ(s, before);
    ASSERT_EQ(apply(s, op("A", 5, {}, OpKind::SetSetting{"k", "a"})), ApplyOutcome::Applied);
    EXPECT_EQ(apply(s, b), ApplyOutcome::Applied);
    // B wrote with A's fifth operation in its context, so its value supersedes "a".
    EXPECT_EQ(s.settings.at("k").value, "b");

    // A gap in the author's own operations: well-formed, but not ready.
    state::State gap;
    ASSERT_EQ(apply(gap, op("A", 1, {}, subscribe_s)), ApplyOutcome::Applied);
    // The state holds A's first operation and the second is missing, so the third has to wait.
    auto r3 = apply_op(gap, op("A", 3, {}, subscribe_s));
    ASSERT_FALSE(r3);
    EXPECT_EQ(r3.error().kind, ApplyError::Kind::NotReady);
}

// Unlike NotReady, Invalid is an outcome and not an error: the version moves to 1 although no show
// is added. Otherwise the author's second operation would wait forever for the first.
TEST(SyncApply, InvalidContentIsConsumed) {
    state::State s;
    ASSERT_EQ(apply(s, op("A", 1, {}, OpKind::Subscribe{"S", " \t "})), ApplyOutcome::Invalid);
    EXPECT_EQ(s.version, (VersionVector{{"A", 1}}));
    EXPECT_TRUE(s.shows.empty());
    // The author's next operation is not blocked behind it.
    EXPECT_EQ(apply(s, op("A", 2, {}, subscribe_s)), ApplyOutcome::Applied);
}

// The rows sit on both sides of the limits: 600 and 601 seconds, 1 to 50 episodes, speeds up to
// 3.0. Only the content is judged, with no state, so removing an entry that was never added is
// still valid.
TEST(SyncApply, ValidateKind) {
    using S = ShowSetting;
    auto setting = [](ShowSetting v) { return OpKind(OpKind::SetShowSetting{"S", v}); };
    auto add = [](QueuePosition p) { return OpKind(OpKind::QueueAdd{ep("S", "e"), std::move(p)}); };
    // Only the session and the speed vary; the other fields stay fixed, so a rejected row points
    // to one of these two.
    auto checkpoint = [](std::string session, double speed) {
        return OpKind(OpKind::Checkpoint{ep("S", "e"), std::move(session), std::nullopt, true, 0, speed});
    };
    struct Case {
        const char* name;
        OpKind kind;
        bool valid;
    };
    // Blank is not the same as empty: shows and titles must hold more than white space, Unicode
    // spaces included, while setting keys and publisher ids need only be non-empty. NaN has its
    // own row because its comparisons with both limits are false, so a plain "below or above" test
    // would let it through. A queue position must not be empty or end in a 0 digit. A setting
    // without a value clears it and is valid.
    const Case cases[] = {
        {"subscribe", OpKind::Subscribe{"S", "T"}, true},
        {"subscribe blank title", OpKind::Subscribe{"S", " \t"}, false},
        {"subscribe no-break space title", OpKind::Subscribe{"S", "\u00a0"}, false},
        {"subscribe ideographic space title", OpKind::Subscribe{"S", "\u3000"}, false},
        {"subscribe blank show", OpKind::Subscribe{" ", "T"}, false},
        {"unsubscribe empty show", OpKind::Unsubscribe{""}, false},
        {"set setting empty key", OpKind::SetSetting{"", "v"}, false},
        {"set setting blank key", OpKind::SetSetting{" ", std::nullopt}, true},
        {"saved with space publisher id", OpKind::SetSaved{ep("S", " "), true}, true},
        {"saved empty publisher id", OpKind::SetSaved{ep("S", ""), true}, false},
        {"played blank show", OpKind::SetPlayed{ep("\u2003", "e"), true}, false},
        {"speed 3.0", setting(S::PlaybackSpeed{3.0}), true},
        {"speed 3.01", setting(S::PlaybackSpeed{3.01}), false},
        {"speed 0.49", setting(S::PlaybackSpeed{0.49}), false},
        {"speed NaN", setting(S::PlaybackSpeed{std::nan("")}), false},
        {"speed cleared", setting(S::PlaybackSpeed{}), true},
        {"intro 600", setting(S::SkipIntroSeconds{600u}), true},
        {"intro 601", setting(S::SkipIntroSeconds{601u}), false},
        {"outro 601", setting(S::SkipOutroSeconds{601u}), false},
        {"limit 0", setting(S::EpisodeLimit{0u}), false},
        {"limit 1", setting(S::EpisodeLimit{1u}), true},
        {"limit 50", setting(S::EpisodeLimit{50u}), true},
        {"limit 51", setting(S::EpisodeLimit{51u}), false},
        {"limit cleared", setting(S::EpisodeLimit{}), true},
        {"follow", setting(S::Follow{false}), true},
        {"queue add 65536", add({{65536, "d"}}), true},
        {"queue add trailing 0", add({{65536, "d"}, {0, "d"}}), false},
        {"queue add empty", add({}), false},
        {"queue move empty", OpKind::QueueMove{Dot{"A", 1}, {}}, false},
        {"queue remove", OpKind::QueueRemove{Dot{"", 0}}, true},
        {"checkpoint", checkpoint("s", 1.0), true},
        {"checkpoint empty session", checkpoint("", 1.0), false},
        {"checkpoint fast", checkpoint("s", 3.5), false},
        {"checkpoint infinite", checkpoint("s", INFINITY), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(state::validate_kind(c.kind), c.valid);
    }
}

// The new operation takes the author's version entry plus one as its seq and the state's whole
// version as its context. Building it does not apply it; the version moves only through apply().
TEST(SyncApply, NewLocalOp) {
    state::State s;
    base::ManualClock clock(1234);
    Op o = state::new_local_op(s, "d", subscribe_s, clock);
    EXPECT_EQ(o.seq, 1u);
    EXPECT_TRUE(o.context.empty());
    EXPECT_EQ(o.wall_time_ms, 1234u);
    EXPECT_EQ(o.schema_version, 1u);
    EXPECT_EQ(o.id.size(), 36u);
    // Index 14 is the first character of the third group in the text form of a UUID, which holds
    // the version: 4, a random one.
    EXPECT_EQ(o.id[14], '4');
    ASSERT_EQ(apply(s, o), ApplyOutcome::Applied);
    EXPECT_EQ(s.version, (VersionVector{{"d", 1}}));

    ASSERT_EQ(apply(s, op("e", 1, {}, OpKind::SetSetting{"k", "v"})), ApplyOutcome::Applied);
    // A time before the epoch has to become 0; converted directly to the unsigned field, -5 would
    // turn into a huge number.
    base::ManualClock before_epoch(-5);
    Op next = state::new_local_op(s, "d", OpKind::Unsubscribe{"S"}, before_epoch);
    EXPECT_EQ(next.seq, 2u);
    // The context also covers "e", whose operation this state has applied, although "d" is the
    // author.
    EXPECT_EQ(next.context, (VersionVector{{"d", 1}, {"e", 1}}));
    EXPECT_EQ(next.wall_time_ms, 0u);
    EXPECT_NE(next.id, o.id);
}

} // namespace
