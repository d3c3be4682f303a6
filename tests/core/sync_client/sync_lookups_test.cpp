/*
 * Tables of cases pin down two lookups: whether an episode key is among queued entries, and which
 * server library answers to a name. Key matching is exact, while library names match across case,
 * and each failure prints its row's name.
 */
#include "core/sync_client/sync_lookups.hpp"

#include <gtest/gtest.h>

using sync_model::EpisodeKey;
using sync_model::state::OrderedQueueEntry;

TEST(SyncLookups, SameEpisodeKeyComparesBytes) {
    // Only the second entry can match a row; "Show" in the first sets up the near miss "show".
    const std::vector<OrderedQueueEntry> queue = {{{"d", 1}, {"Show", "p1"}}, {{"d", 2}, {"s2", "p2"}}};
    struct Case {
        const char* name;
        EpisodeKey key;
        bool found;
    } cases[] = {
        {"present", {"s2", "p2"}, true},
        {"other case in show", {"show", "p1"}, false},
        {"trailing blank", {"s2", "p2 "}, false},
        {"fields swapped", {"p2", "s2"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(outbox::same_episode_key(queue, c.key), c.found) << c.name;
    EXPECT_FALSE(outbox::same_episode_key({}, EpisodeKey{"s2", "p2"}));
}

TEST(SyncLookups, FindLibraryByLowerCaseName) {
    // "Home" and "home" fold to the same name, so only list order and the taken ids separate l1
    // from l2.
    const std::vector<sync_client::ServerLibrary> libraries = {
        {"l1", "Home", false}, {"l2", "home", true}, {"l3", "\xc3\xa4pfel", false}, {"l4", "Work", false}};
    struct Case {
        const char* name;
        std::string wanted;
        std::set<std::string, std::less<>> taken;
        const char* id; // nullptr: none
    } cases[] = {
        {"first in list order", "HOME", {}, "l1"},
        {"taken passed over", "HOME", {"l1"}, "l2"},
        {"all taken", "home", {"l1", "l2"}, nullptr},
        {"beyond ascii", "\xc3\x84PFEL", {}, "l3"},
        {"no match", "Office", {}, nullptr},
    };
    for (const auto& c : cases) {
        const auto* found = sync_client::find_library(libraries, c.wanted, c.taken);
        // A null id has to branch off first, because comparing a std::string with a null pointer
        // is undefined.
        if (!c.id)
            EXPECT_EQ(found, nullptr) << c.name;
        else
            EXPECT_TRUE(found && found->id == c.id) << c.name;
    }
}
