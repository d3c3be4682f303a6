#pragma once

// The main window's composition: the sidebar, the central pane and the episode detail pane side
// by side over the player bar and the status bar, then the open overlays, each covering the
// ones before it: the shortcuts overlay, the global settings, the about box, the command
// palette and the context menu.
//
// The slots it fills, by the functions that draw them (keep these names):
//   render_sidebar (sidebar.hpp)            the sidebar, fixed width
//   render_main_pane (main_pane.hpp)        the central pane: alone, or 380 wide beside the detail
//   render_detail_pane (detail_pane.hpp)    the episode detail pane, growing into the rest
//   render_player_bar (player_bar.hpp)      none while nothing plays here and nothing is offered
//   render_status_bar (status_bar.hpp)      the status bar
//   render_global_settings (global_settings.hpp), render_context_menu_rows (context_menu.hpp)
// rc.panes tells the panes what the window decided (narrow, compact_detail).

#include "desktop/views/render_cx.hpp"

namespace desktop::views {

ui::Element render_main_window(const Desktop& d, const RenderCx& rc);

// The overlays, each a backdrop over the whole window with its panel.
ui::Element render_shortcuts_overlay(const Desktop& d, const RenderCx& rc);
ui::Element render_about_box(const Desktop& d, const RenderCx& rc);
ui::Element render_palette(const Desktop& d, const RenderCx& rc);
ui::Element render_context_menu(const Desktop& d, const RenderCx& rc);

} // namespace desktop::views
