#pragma once

// The rows of the per-show settings panel on a show page, one element per setting, the focused
// one (show_settings_focus) marked. The central pane frames them with the key hints.

#include "core/store/episodes.hpp"
#include "desktop/views/render_cx.hpp"

#include <vector>

namespace desktop::views {

std::vector<ui::Element> render_show_settings_rows(const Desktop& d, const store::SubscriptionSummary& show,
                                                   const RenderCx& rc);

} // namespace desktop::views
