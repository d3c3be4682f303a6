#pragma once

// The command palette from the root view: its rows for the current query and state, and running
// the chosen one.

#include "desktop/desktop.hpp"
#include "desktop/palette_items.hpp"

#include <vector>

namespace desktop {

// The rows for palette_query and palette_hits, as the palette lists them now.
std::vector<palette::PaletteItem> palette_items(const Desktop& d);
// Closes the palette first, then runs the item (a command goes to dispatch_command).
void run_palette_item(Desktop& d, const palette::PaletteItem& item, DesktopCx& cx);

} // namespace desktop
