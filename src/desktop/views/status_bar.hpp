#pragma once

// The status bar: the status line's notice and errors, activity, and the sync state.

#include "desktop/views/render_cx.hpp"

namespace desktop::views {

ui::Element render_status_bar(const Desktop& d, const RenderCx& rc);

} // namespace desktop::views
