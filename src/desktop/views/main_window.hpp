#pragma once

// The main window's composition: the sidebar, the central pane and the episode detail pane side
// by side over the player bar and the status bar, and the overlays drawn last.

#include "desktop/views/render_cx.hpp"

namespace desktop::views {

ui::Element render_main_window(const Desktop& d, const RenderCx& rc);

} // namespace desktop::views
