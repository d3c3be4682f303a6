#pragma once

// The sidebar: the library switcher, the views and the subscriptions.

#include "desktop/views/render_cx.hpp"

namespace desktop::views {

ui::Element render_sidebar(const Desktop& d, const RenderCx& rc);

// Turns a pending request to bring row k of "sidebar-shows" into view (scroll_sidebar_to_show,
// the keys) into the offset that shows it; the root render calls it before it builds a frame.
void settle_sidebar_scroll(Desktop& d);

// The settings button's click: stops there and opens the global settings (the sidebar's footer
// and the Browse toolbar's country button).
ui::ClickFn open_settings_click(WeakDesktop root);

} // namespace desktop::views
