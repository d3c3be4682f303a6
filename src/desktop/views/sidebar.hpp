#pragma once

// The sidebar: the library switcher, the views and the subscriptions.

#include "desktop/views/render_cx.hpp"

namespace desktop::views {

ui::Element render_sidebar(const Desktop& d, const RenderCx& rc);

} // namespace desktop::views
