#pragma once

// The episode detail pane: a focus strip and a top bar (Back in the narrow layout, the queue
// moves in the Queue view) over a scrolling column with the selected episode's header and its
// notes, chapters or transcript under tabs.

#include "desktop/views/render_cx.hpp"

namespace desktop::views {

ui::Element render_detail_pane(const Desktop& d, const RenderCx& rc);

} // namespace desktop::views
