#pragma once

// Dragging on the player bar's seek bar: a press starts the drag at the pointer, moves follow it
// and the release (anywhere in the window) seeks once. While it lasts, seek_drag stands in for
// the playing position in everything the bar shows; nothing reaches the player before the end.

#include "desktop/desktop.hpp"
#include "ui/input.hpp"

namespace desktop {

// Left press on a seekable bar; true when a drag started (the press then stops there).
bool seek_bar_press(Desktop& d, float pointer_x, DesktopCx& cx);
// Any pointer move in the window. With the left button still held the drag follows the
// pointer; without it (the button went up outside the window) the drag ends with a seek to its
// last position.
void seek_bar_drag(Desktop& d, const ui::MouseMoveEvent& e, DesktopCx& cx);
// Left release anywhere in the window: seeks to the pointer's position (or the last one).
void seek_bar_release(Desktop& d, float pointer_x, DesktopCx& cx);

} // namespace desktop
