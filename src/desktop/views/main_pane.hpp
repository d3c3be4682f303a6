#pragma once

// The central pane: its toolbar and the current view (episode lists, the Sources and Browse
// grids, show pages, search results, the show preview).

#include "desktop/views/render_cx.hpp"

namespace desktop::views {

ui::Element render_main_pane(const Desktop& d, const RenderCx& rc);

// The view's title as the toolbar shows it.
std::string_view view_title(View view);

} // namespace desktop::views
