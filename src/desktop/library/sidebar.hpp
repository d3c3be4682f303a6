#pragma once

// The sidebar's state operations: the marks and groups after a reload, the "Caught up" group
// and scrolling to the open show.

#include "desktop/desktop.hpp"
#include "desktop/library/sidebar_groups.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

// `open_show_listed` and `open_show_unplayed` are what the reload noted before it read the
// subscriptions: whether the open show was listed, and its unplayed count then.
void sync_sidebar_after_reload(Desktop& d, bool open_show_listed, std::optional<std::uint64_t> open_show_unplayed);
// Folds or unfolds the "Caught up" group and stores the choice in "sidebar-caught-up".
void set_caught_up_collapsed(Desktop& d, bool folded);
void scroll_sidebar_to_show(Desktop& d);

// A show's row in the sidebar: its place among the sidebar's rows and its subscription id.
struct SidebarShowRow {
    std::size_t position = 0;
    std::string subscription_id;
};
// Every show row of the sidebar in display order.
std::vector<SidebarShowRow> sidebar_show_positions(const Desktop& d);

// "sidebar-caught-up" beside the theme choice file holds "collapsed" (trimmed) when folded.
bool read_caught_up_collapsed(const std::filesystem::path& theme_path);
std::filesystem::path caught_up_state_path(const std::filesystem::path& theme_path);

// The groups of the root view's subscriptions, and whether the "Caught up" rows are listed.
SidebarGroups sidebar_show_groups(const Desktop& d);
bool caught_up_shown_expanded(const Desktop& d, const SidebarGroups& groups);

} // namespace desktop
