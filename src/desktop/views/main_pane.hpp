#pragma once

// The central pane: a 3 px focus bar, the pane toolbar, in Sources the add-feed form or the show
// page's header (with its per-show settings panel), then exactly one content section: the
// preview of a directory show, the search results, the Browse grid, the Sources grid (or its
// empty panel), the episode list of the view, or the view's empty state.
//
// Each piece is a render_* function of the root view and is rebuilt every frame. Handlers reach
// the root view through rc.root and run its operations; most give the keyboard focus back to the
// root view afterwards, so that the command keys keep working.

#include "core/services/directory.hpp"
#include "core/store/episodes.hpp"
#include "desktop/views/render_cx.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace desktop::views {

ui::Element render_main_pane(const Desktop& d, const RenderCx& rc);

// The view's title as the toolbar shows it.
std::string_view view_title(View view);

// The subscription row of the show page in view: Sources with an open show that the
// subscription list still holds; null otherwise.
const store::SubscriptionSummary* open_show(const Desktop& d);

// Whether the pane fills the window's row instead of keeping its column beside the detail pane:
// whenever it lists no episodes (lists_episodes), and in a narrow window.
bool main_pane_fills_row(const Desktop& d, bool narrow);

// The header bar: what the pane shows with its back button on the left, the actions of that
// state on the right.
ui::Element render_pane_toolbar(const Desktop& d, const store::SubscriptionSummary* show, bool searching,
                                const RenderCx& rc);

// The panel in place of an empty episode list: Continue, no subscriptions, or the view's own.
ui::Element render_empty_state(const Desktop& d, const RenderCx& rc);

// The panel in place of the whole pane while the open library's file is damaged: its path,
// SQLite's reason and what the user can do (another library, a restored file and Try again).
ui::Element render_damaged_library(const Desktop& d, const RenderCx& rc);

// The content sections the pane builds itself.
ui::Element render_browse_grid(const Desktop& d, const RenderCx& rc);
ui::Element render_sources_grid(const Desktop& d, const RenderCx& rc);
ui::Element render_sources_empty(const Desktop& d, const RenderCx& rc);
ui::Element render_episode_list(const Desktop& d, const RenderCx& rc);

// The cards of the grids and the genre chips. The highlight shows only while the central pane
// has the focus (`focused`).
ui::Element source_card(std::size_t index, const store::SubscriptionSummary& row, const Desktop& d, bool focused,
                        const RenderCx& rc);
ui::Element browse_genre_chip(std::size_t index, const directory::DirectoryGenre& genre, bool focused,
                              const Desktop& d, const RenderCx& rc);
ui::Element browse_show_card(std::size_t index, const directory::ChartShow& entry, std::size_t chip_count,
                             bool focused, const Desktop& d, const RenderCx& rc);

// "Subscribed", "1 episode", "{} episodes", or "Feed error" after a failed refresh.
std::string source_status_text(std::size_t episodes, bool failed);

} // namespace desktop::views
