#include "desktop/browse.hpp"

namespace desktop {

// Filled in later: the chart request.
void reload_chart(Desktop& d, DesktopCx& cx) {
    d.browse.chart_entries.clear();
    d.browse.chart_error.reset();
    ++d.chart_generation;
    cx.notify();
}

// Filled in later.
void browse_up(Desktop&, DesktopCx&) {}

// Filled in later.
void move_browse_selection(Desktop&, commands::ListMotion, std::size_t, DesktopCx&) {}

} // namespace desktop
