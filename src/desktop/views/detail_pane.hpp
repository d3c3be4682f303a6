#pragma once

// The episode detail pane: the selected episode's header, actions, notes, chapters and
// transcript.

#include "desktop/views/render_cx.hpp"

namespace desktop::views {

ui::Element render_detail_pane(const Desktop& d, const RenderCx& rc);

} // namespace desktop::views
