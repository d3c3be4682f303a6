/*
 * Checks the value rules under the sync state: how keys, positions and stamps sort, how version
 * vectors count, and how kinds, fields and modes map to text. Replicas pick winners and list
 * entries by these orders, so a changed comparison would change results well away from here. No
 * State is built; the tests work on plain values.
 */
#include <gtest/gtest.h>

#include "sync/model.hpp"
#include "sync/state.hpp"

namespace {

using namespace sync_model;

// The second component runs against the order (9 before 1, "z" before "a"), so a pair passes just
// when the text in front decides. The last string starts with byte 0xc3, which must compare as 195
// and not as a negative char.
TEST(SyncOrder, TextKeysCompareByteWise) {
    // Upper case before lower, a prefix before its extensions, bytes above 0x7f after ASCII.
    const std::vector<std::string> ascending = {"A", "B", "Z", "a", "ab", "abc", "b", "\xc3\xa9"};
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        SCOPED_TRACE(ascending[i]);
        EXPECT_LT((Dot{ascending[i], 9}), (Dot{ascending[i + 1], 1}));
        EXPECT_LT((EpisodeKey{ascending[i], "z"}), (EpisodeKey{ascending[i + 1], "a"}));
        EXPECT_LT((SessionKey{ascending[i], "z"}), (SessionKey{ascending[i + 1], "a"}));
    }
}

// A position is a list of {digit, device} levels compared from the left, and a list that ends
// early sorts first. So {5,d},{1,e} lies after {5,d} and before {6,d}, which leaves endless room
// between neighbouring digits.
TEST(SyncOrder, ComponentsAndPositions) {
    struct Case {
        const char* name;
        QueuePosition lower, higher;
    };
    const Case cases[] = {
        {"digit decides before device", {{7, "b"}}, {{8, "a"}}},
        {"device decides on equal digits", {{7, "a"}}, {{7, "b"}}},
        {"prefix sorts first", {{5, "d"}}, {{5, "d"}, {1, "e"}}},
        {"deeper level below next digit", {{5, "d"}, {1, "e"}}, {{6, "d"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.lower, c.higher);
        EXPECT_FALSE(c.higher < c.lower);
    }
}

TEST(SyncOrder, Stamps) {
    struct Case {
        const char* name;
        Stamp lower, higher;
    };
    // In each row the later components point the other way where they can: {2,"z",9} is below
    // {3,"a",1} although both its device and its seq are greater.
    const Case cases[] = {
        {"rank first", {2, "z", 9}, {3, "a", 1}},
        {"device before seq", {4, "a", 9}, {4, "b", 1}},
        {"seq last", {4, "a", 1}, {4, "a", 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.lower, c.higher);
    }
}

TEST(SyncVersion, CountersAndRaise) {
    VersionVector v;
    EXPECT_EQ(state::version_of(v, "a"), 0u);
    EXPECT_EQ(state::version_total(v), 0u);
    // Raising to 0 must add no entry, because a stored zero would make two vectors with equal
    // meaning compare unequal.
    state::raise_version(v, {"a", 0});
    EXPECT_TRUE(v.empty());
    state::raise_version(v, {"a", 3});
    state::raise_version(v, {"b", 2});
    // A raise keeps the larger counter: 2 after 3 leaves a at 3, so the total is 3 + 2 = 5.
    state::raise_version(v, {"a", 2});
    EXPECT_EQ(v, (VersionVector{{"a", 3}, {"b", 2}}));
    EXPECT_EQ(state::version_total(v), 5u);
}

TEST(SyncVersion, Covers) {
    struct Case {
        const char* name;
        VersionVector version, context;
        bool covered;
    };
    // Covered means that no context counter exceeds the version's counter, with a missing device
    // read as 0. Hence {B:0} is covered without B, while {B:1} is not. Extra devices in the
    // version do no harm.
    const Case cases[] = {
        {"empty context", {}, {}, true},
        {"zero entries always covered", {{"A", 3}}, {{"A", 3}, {"B", 0}}, true},
        {"counter too low", {{"A", 3}}, {{"A", 4}}, false},
        {"device missing", {{"A", 3}}, {{"B", 1}}, false},
        {"later device missing", {{"A", 3}, {"C", 1}}, {{"A", 1}, {"B", 1}, {"C", 1}}, false},
        {"all covered", {{"A", 3}, {"B", 2}, {"C", 1}}, {{"A", 1}, {"C", 1}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(state::covers(c.version, c.context), c.covered);
    }
}

TEST(SyncModel, NamesAndSettingFields) {
    EXPECT_EQ(OpKind(OpKind::QueueRemove{}).type_name(), "queue_remove");
    EXPECT_EQ(OpKind(OpKind::SetShowSetting{}).type_name(), "set_show_setting");
    ShowSetting limit = ShowSetting::EpisodeLimit{};
    EXPECT_EQ(limit.field(), ShowSettingField::EpisodeLimit);
    // An empty setting still knows its field, so a write that clears a value can find its
    // register.
    EXPECT_FALSE(limit.has_value());
    EXPECT_EQ(show_setting_field_name(ShowSettingField::SortOldestFirst), "sort_oldest_first");
    EXPECT_EQ(show_setting_field_from_name("skip_outro_seconds"), ShowSettingField::SkipOutroSeconds);
    EXPECT_EQ(show_setting_field_from_name("Skip_outro_seconds"), std::nullopt);
    EXPECT_EQ(next_episode_mode_from_name("same_podcast"), NextEpisodeMode::SamePodcast);
}

} // namespace
