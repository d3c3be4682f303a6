#pragma once

// The geometry the main window decides before it builds anything: which content panes stand
// beside the sidebar at a width, where the show context menu opens, and how tall the about
// box's body may grow.

#include "desktop/theme/theme.hpp"
#include "ui/geometry.hpp"

#include <cstddef>

namespace window_layout {

struct PaneLayout {
    bool narrow = false;         // below the compact width: one content pane beside the sidebar
    bool show_main = true;       // the central pane
    bool show_detail = false;    // the episode detail pane
    bool compact_detail = false; // the detail pane is too narrow to set artwork beside the text
    bool operator==(const PaneLayout&) const = default;
};

// `list_view`: the central pane shows an episode list (Continue, Queue, Saved, or a show page
// of Sources), not search results, Browse, the Sources grid or a damaged library's panel, which
// always stand alone.
// `narrow_detail`: in the narrow layout the detail pane replaces the central pane.
PaneLayout pane_layout(float viewport_width, bool list_view, bool narrow_detail, const theme::Theme& t);

// The context menu's height for its entries and separators, and its top left corner for an
// anchor point: 8 pixels inside the window on every side when the window is large enough, at
// the top left margin otherwise.
float context_menu_height(std::size_t entries, std::size_t separators, const theme::Theme& t);
ui::Point context_menu_origin(ui::Point anchor, ui::Size viewport, float menu_height, const theme::Theme& t);

// The cards in one line of the Sources grid: the grid fills the window beside the sidebar, less
// its 24-pixel padding; cards are 168 wide with 20 between them; at least one.
std::size_t sources_grid_columns(float viewport_width, const theme::Theme& t);

// The about box's scrolling body: what the window leaves beside the box's frame, header and
// footer, at least 120.
float about_body_max_height(float viewport_height, const theme::Theme& t);

} // namespace window_layout
