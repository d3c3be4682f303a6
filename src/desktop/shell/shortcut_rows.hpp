#pragma once

// The lines of the keyboard shortcuts overlay, built from the command table so that the
// overlay, the key matching and the palette always agree: per shown group, one line per
// distinct description, with every key label bound to it in table order.

#include <array>
#include <string_view>
#include <vector>

namespace shortcuts {

struct ShortcutRow {
    std::string_view description;
    std::vector<std::string_view> labels; // an empty label shows no chip
    bool operator==(const ShortcutRow&) const = default;
};

// The groups the overlay shows, in display order ("Libraries" and "Sync" are not shown).
inline constexpr std::array<std::string_view, 6> SHOWN_GROUPS = {"Navigation", "Views",   "Episode",
                                                                 "Playback",   "General", "Subscriptions"};

// The lines of one group. "Continue here" is listed only while another device offers playback.
std::vector<ShortcutRow> group_rows(std::string_view group, bool handoff_offer);

} // namespace shortcuts
