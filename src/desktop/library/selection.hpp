#pragma once

// The visible episode list and the selections of the lists, held by id and repaired after every
// rebuild; moving the selection in the focused pane and moving the focus between the panes.
// Rows are found by id through position maps rebuilt with the lists, not by scanning them.

#include "desktop/desktop.hpp"
#include "desktop/shell/commands.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace desktop {

// The row of `episodes` with this id, or null; the lists keep their own index by id. While a
// large library loads, the rows of the episodes in progress too.
const store::EpisodeRow* find_episode(const Desktop& d, std::string_view id);
// The show of `subscriptions` with this id, or null.
const store::SubscriptionSummary* find_subscription(const Desktop& d, std::string_view id);
// The show of `subscriptions` whose feed address is exactly `feed_url`, or null.
const store::SubscriptionSummary* find_subscription_by_feed(const Desktop& d, std::string_view feed_url);
// The show title and artwork of the episode in the audio worker, from the library it plays
// from: the row of the lists when that library is the one in view, else what the worker reports
// of the row it plays (another library keeps playing after a switch). Null where there is none.
struct PlayingShow {
    const std::string* show_title = nullptr;
    const std::filesystem::path* artwork_path = nullptr;
};
PlayingShow playing_show(const Desktop& d);
// The position of the episode in episode_list.
std::optional<std::size_t> episode_list_position(const Desktop& d, std::string_view id);

// Recomputes episode_list for the view, the open show and the show page's filter, and keeps
// selected_episode when it is still listed (else the first row, else none). Never scrolls.
void rebuild_episode_list(Desktop& d);

// The central pane lists episodes (Continue, Queue, Saved, a show page), which the detail pane
// stands beside: not during a search, in Browse, in the Sources grid, nor while the library is
// damaged, whose panel takes the whole pane.
bool lists_episodes(const Desktop& d);

// "h" = (false, false), "l" = (true, false), Shift+Tab = (false, true), Tab = (true, true).
void move_pane_focus(Desktop& d, bool forward, bool cycle, DesktopCx& cx);
// Moves the selection of the focused pane (the sidebar opens what it lands on), or scrolls the
// detail pane; `page` is the rows of one page motion.
void move_selection(Desktop& d, commands::ListMotion motion, std::size_t page, DesktopCx& cx);

} // namespace desktop
