// The state's own containers must behave exactly like the standard ordered ones they stand for.

#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "sync/model.hpp"

namespace {

using namespace sync_model;

// Copies in iteration order, so a comparison with a sorted vector checks the order of the set as
// well as its contents.
std::vector<Dot> as_vector(const DotSet& set) { return {set.begin(), set.end()}; }

TEST(SyncDotSet, MatchesStdSet) {
    std::mt19937 rng(7);
    // One name is empty, one is a prefix of another and one differs from another only in case, so
    // an ordering that ignores length or case would not match std::set.
    const char* devices[] = {"b", "a", "ab", "", "B"};
    DotSet set, reversed;
    std::set<Dot> reference;
    std::vector<Dot> inserted;
    for (int i = 0; i < 5000; ++i) {
        // Mostly recent seqs with some old and some repeated, as removals come.
        Dot dot{devices[rng() % 5], i % 7 == 0 ? rng() % 50 : static_cast<std::uint64_t>(i) * 3 + rng() % 5};
        // Neighbouring steps overlap and so can repeat dots: step 1 draws a seq from 3 to 7, step
        // 2 one from 6 to 10. Steps divisible by 7 go back to 0 to 49.
        bool fresh = reference.insert(dot).second;
        auto [it, added] = set.insert(dot);
        ASSERT_EQ(added, fresh);
        // Holds for a repeated dot too: the iterator then points at the element already present.
        ASSERT_EQ(*it, dot);
        inserted.push_back(dot);
    }
    for (auto it = inserted.rbegin(); it != inserted.rend(); ++it) reversed.add(*it);
    EXPECT_EQ(set.size(), reference.size());
    EXPECT_EQ(as_vector(set), std::vector<Dot>(reference.begin(), reference.end()));
    // Equal contents are equal however the runs were split.
    EXPECT_EQ(set, reversed);
    for (int i = 0; i < 2000; ++i) {
        Dot probe{devices[rng() % 5], rng() % 16000};
        ASSERT_EQ(set.contains(probe), reference.contains(probe));
        ASSERT_EQ(set.find(probe) != set.end(), reference.contains(probe));
    }
    DotSet other = set;
    other.add(Dot{"zz", 1});
    EXPECT_NE(other, set);
    const DotSet empty;
    EXPECT_TRUE(empty.begin() == empty.end());
    EXPECT_EQ(as_vector(DotSet{{"b", 2}, {"a", 9}, {"b", 1}}), (std::vector<Dot>{{"a", 9}, {"b", 1}, {"b", 2}}));
}

TEST(SyncIndexedMap, MatchesStdMapThroughCopiesAndMoves) {
    std::mt19937 rng(11);
    EpisodeMap map;
    std::map<EpisodeKey, int> reference;
    auto key = [&] { return EpisodeKey{"s" + std::to_string(rng() % 20), "e" + std::to_string(rng() % 30)}; };
    for (int i = 0; i < 3000; ++i) {
        EpisodeKey k = key();
        switch (rng() % 5) {
        case 0:
            map.erase(k);
            reference.erase(k);
            break;
        case 1: {
            // Range erase of one show, as an unsubscription does.
            auto first = map.lower_bound(EpisodeKey{k.show, ""});
            // The empty id sorts before "e0", so first is the show's lowest episode. If the show
            // has none, first is already past it and the range is empty.
            auto last = first;
            while (last != map.end() && last->first.show == k.show) ++last;
            map.erase(first, last);
            std::erase_if(reference, [&](const auto& e) { return e.first.show == k.show; });
            break;
        }
        default:
            map[k].sessions.clear();
            // The step number in the stamp's seq lets the final walk tell which write to this key
            // came last.
            map.at(k).saved = Lww<SavedValue>{Stamp{1, "d", static_cast<std::uint64_t>(i)}, {}};
            reference[k] = i;
        }
        if (i % 500 == 0) {
            EpisodeMap copy = map;         // a copy gets its own index
            EpisodeMap moved = std::move(copy);
            // By the end of the block the contents of map have been through copy construction,
            // move construction, move assignment and a swap, and the other maps are destroyed. An
            // index still pointing into one of them would fail the later steps.
            map = moved;
            EpisodeMap swapped;
            swapped = std::move(moved);
            std::swap(map, swapped);
        }
    }
    ASSERT_EQ(map.size(), reference.size());
    auto it = map.begin();
    for (const auto& [k, v] : reference) {
        ASSERT_EQ(it->first, k);
        ASSERT_EQ(it->second.saved->stamp.seq, static_cast<std::uint64_t>(v));
        ASSERT_TRUE(map.contains(k));
        ASSERT_EQ(map.find(k), it);
        ++it;
    }
    for (int i = 0; i < 500; ++i) {
        EpisodeKey k = key();
        ASSERT_EQ(map.contains(k), reference.contains(k));
    }
}

TEST(SyncIndexedMap, TextKeysFoundByView) {
    IndexedMap<std::string, int, TextHash, std::less<>> shows;
    shows.try_emplace("https://a.example/feed", 1);
    shows.emplace("https://b.example/feed", 2);
    std::string_view view = "https://b.example/feed";
    ASSERT_NE(shows.find(view), shows.end());
    EXPECT_EQ(shows.find(view)->second, 2);
    EXPECT_FALSE(shows.contains(std::string_view("https://c.example/feed")));
    // This view is a prefix of a key and no key itself; the first key not below it is the b feed.
    EXPECT_EQ(shows.lower_bound(std::string_view("https://b"))->second, 2);
}

} // namespace
