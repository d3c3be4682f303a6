#pragma once

// The rows of the open show context menu (or the sleep-timer menu), which the main window
// places in its menu frame ("context-menu" over "context-menu-backdrop").

#include "desktop/views/render_cx.hpp"

#include <cstddef>
#include <vector>

namespace desktop::views {

struct ContextMenuRows {
    std::vector<ui::Element> rows; // "context-menu-item-{}" entries and separators, in order
    std::size_t entries = 0;       // the frame's height is estimated from these two counts
    std::size_t separators = 0;
};

// The rows of d.context_menu; empty when none is open.
ContextMenuRows render_context_menu_rows(const Desktop& d, const RenderCx& rc);

} // namespace desktop::views
