#include "desktop/episode_detail.hpp"

namespace desktop {

// Filled in later: the available tabs.
void cycle_detail_tab(Desktop&, DesktopCx&) {}

// Filled in later: the chapter before or after the position.
void step_chapter(Desktop&, bool, DesktopCx&) {}

// Filled in later.
void cycle_sleep_timer(Desktop&, DesktopCx&) {}

} // namespace desktop
