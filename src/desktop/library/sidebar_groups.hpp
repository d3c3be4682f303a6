#pragma once

// The sidebar's show list in two groups: "Shows", the subscriptions with unplayed episodes, and
// "Caught up", the rest, which the user can fold. Pure functions of the subscription list and
// each show's newest episode date; the sidebar, its keys and its scrolling compute them afresh
// whenever they need them, so they always agree.

#include "core/store/episodes.hpp"
#include "core/store/library_lists.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace palette {
class ShowTitles;
}

namespace desktop {

// Show id -> the greatest publication date text among its episodes.
using NewestEpisodes = std::unordered_map<std::string, std::string>;

struct SidebarGroups {
    std::vector<const store::SubscriptionSummary*> with_unplayed; // pinned, then newest episode first
    std::vector<const store::SubscriptionSummary*> caught_up;     // pinned, then by title
};

struct SidebarEntry {
    enum class Kind : std::uint8_t { ShowsHeader, CaughtUpHeader, Show };
    Kind kind = Kind::Show;
    const store::SubscriptionSummary* show = nullptr; // Show rows only
};

// The newest episode date of every show of `shows` that has a dated episode (an empty date
// counts as none), as the kept lists know them.
NewestEpisodes newest_episode_dates(const std::vector<store::SubscriptionSummary>& shows, const store::LibraryLists& lists);

// Titles compare lower-cased (full Unicode mapping) byte by byte, then as they are, then by id:
// "apple" < "Banana" < "banana" < "Éclair" (non-ASCII letters after every ASCII one).
bool title_before(const store::SubscriptionSummary& a, const store::SubscriptionSummary& b);

// `titles`, when given, holds the lower-cased titles of `shows` (the palette keeps them per
// reload), so that a render does not lower-case two thousand titles again.
SidebarGroups sidebar_show_groups(const std::vector<store::SubscriptionSummary>& shows, const NewestEpisodes& newest,
                                  const palette::ShowTitles* titles = nullptr);

// Headers and shows in display order. A folded "Caught up" group lists only its header, unless
// it is the only group.
std::vector<SidebarEntry> sidebar_rows(const SidebarGroups& groups, bool folded);

// Whether the "Caught up" rows are listed: always when no show has unplayed episodes.
bool caught_up_shown_expanded(const SidebarGroups& groups, bool folded);

} // namespace desktop
