#pragma once

// The page of a directory show that is not subscribed, shown in the central pane while a
// preview is open, in every view.

#include "desktop/views/render_cx.hpp"

namespace desktop::views {

ui::Element render_show_preview(const Desktop& d, const RenderCx& rc);

} // namespace desktop::views
