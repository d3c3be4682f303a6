#pragma once

// The episode detail's operations from the root view: its tabs, stepping through the playing
// episode's chapters, and the next sleep timer choice (sleep_timer.hpp sets one).

#include "desktop/desktop.hpp"
#include "player/sleep_timer.hpp"

#include <optional>

namespace desktop {

// The selected episode's detail to its next available tab, wrapping.
void cycle_detail_tab(Desktop& d, DesktopCx& cx);
// The next or the previous chapter of the playing episode.
void step_chapter(Desktop& d, bool forward, DesktopCx& cx);
// The next sleep timer choice after the one in force; nothing while no episode is loaded.
void cycle_sleep_timer(Desktop& d, DesktopCx& cx);

} // namespace desktop
