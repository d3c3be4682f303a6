#pragma once

// The Browse view's navigation: the genre stack and the chart that goes with its top.

#include "desktop/commands.hpp"
#include "desktop/desktop.hpp"

namespace desktop {

// Drops the shown chart, marks it loading under a new request number and starts the chart job
// for directory_country and the genre on top of the stack.
void reload_chart(Desktop& d, DesktopCx& cx);
// Goes up one genre level and reloads the chart.
void browse_up(Desktop& d, DesktopCx& cx);
// Moves the keyboard selection in the Browse grid (chips first, then chart entries).
void move_browse_selection(Desktop& d, commands::ListMotion motion, std::size_t page, DesktopCx& cx);

} // namespace desktop
