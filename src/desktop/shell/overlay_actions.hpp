#pragma once

// Opening and closing the overlays other than the palette (palette.hpp): the show context menu,
// the about box and the shortcuts overlay, and scrolling the about box and the shortcuts by key.

#include "desktop/desktop.hpp"
#include "desktop/shell/commands.hpp"

namespace desktop {

// Removes an open context menu with the pending second Unsubscribe press and redraws; nothing
// (no redraw) when none is open.
void close_context_menu(Desktop& d, DesktopCx& cx);

// Closes the global settings, opens the about box with its body at the top and gives the
// keyboard focus to the root view.
void open_about(Desktop& d, DesktopCx& cx);
// Its close button, a click beside it, Escape and the command again: closed, focus to the root.
void close_about(Desktop& d, DesktopCx& cx);
// Moves the about box's body by `dy` pixels (positive: further down the text), kept between the
// top and the end of the text as the last layout measured it.
void scroll_about(Desktop& d, float dy, DesktopCx& cx);
// The about box's keys: a step of 48 pixels for ↓/↑ and j/k, half a page, a page (keeping the
// step's lines of the page before in view) or to either end for the other list motions.
void scroll_about(Desktop& d, commands::ListMotion motion, DesktopCx& cx);

// "?", Ctrl+/ and the status bar's button: opens the shortcuts overlay at its top, or closes it.
void toggle_shortcuts(Desktop& d, DesktopCx& cx);
// A click beside the shortcuts overlay, Escape and its keys: closed, focus to the root at once.
void close_shortcuts(Desktop& d, DesktopCx& cx);
// Scrolls the shortcuts overlay's groups by a list motion (a step, half a page, a page, to either
// end), kept between the top and the end as the last layout measured them.
void scroll_shortcuts(Desktop& d, commands::ListMotion motion, DesktopCx& cx);

// Gives the keyboard focus to the root view's own handle now.
void focus_root(Desktop& d, DesktopCx& cx);

} // namespace desktop
