#pragma once

// The sidebar: the library switcher, the views and the subscriptions.

#include "desktop/views/render_cx.hpp"

namespace desktop::views {

ui::Element render_sidebar(const Desktop& d, const RenderCx& rc);

// The settings button's click: stops there and opens the global settings (the sidebar's footer
// and the Browse toolbar's country button).
ui::ClickFn open_settings_click(WeakDesktop root);

} // namespace desktop::views
