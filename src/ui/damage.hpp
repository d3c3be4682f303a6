#pragma once

// Which parts of the window a new frame paints differently from the one before it, so that a
// backend can repaint only those: a player's clock that ticks once a second repaints a few
// dozen pixels, not the whole window with every list in it.

#include "ui/display_list.hpp"

#include <optional>
#include <vector>

namespace ui {

// The area a command can touch when painted, in logical pixels: its bounds, a text line's box
// widened for glyphs that reach past it. None for the commands that paint nothing themselves
// (clips and opacity).
std::optional<Rect> paint_bounds(const DrawCmd& cmd);

// The areas that differ between two frames, whole logical pixels. Empty when both paint the
// same. The whole viewport when the two lists cannot be compared command by command (another
// size, another order of commands). A clip or an opacity that changed damages all it covers.
// At most `max_rects` areas; beyond that they are merged into one.
std::vector<Rect> damage(const DisplayList& before, const DisplayList& after, std::size_t max_rects = 8);

} // namespace ui
