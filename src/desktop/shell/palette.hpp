#pragma once

// The command palette from the root view: opening and closing it, its entries for the current
// query and state, moving the selection, and running the chosen entry.

#include "desktop/desktop.hpp"
#include "desktop/shell/palette_items.hpp"

#include <vector>

namespace desktop {

// Closes the context menu, the shortcuts overlay and the global settings (an open about box
// stays), opens the palette with an empty query, the first entry selected and no hits, and
// gives its input the focus. Opening an open palette starts it afresh.
void open_command_palette(Desktop& d, DesktopCx& cx);
// Escape in the query and a click beside the palette: closes it, moves the search generation on
// (a search still waiting for its delay is dropped) and returns the focus at the next frame.
void close_palette(Desktop& d, DesktopCx& cx);

// The entries for palette_query and palette_hits, as the palette lists them now.
std::vector<palette::PaletteItem> palette_items(const Desktop& d);
// The arrow keys: one entry forward (+1) or back (-1), wrapping at both ends; nothing without
// entries. The list scrolls to keep the selection in view.
void move_palette_selection(Desktop& d, int step, DesktopCx& cx);
// Closes the palette first (the focus returns to the root view at the next frame), then carries
// the entry out; the operations it runs report their own failures.
void run_palette_item(Desktop& d, palette::PaletteItem item, DesktopCx& cx);

} // namespace desktop
