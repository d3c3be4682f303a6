#pragma once

// The Browse view's navigation: the genre stack and the chart that goes with its top.

#include "core/services/directory.hpp"
#include "desktop/commands.hpp"
#include "desktop/desktop.hpp"

#include <span>

namespace desktop {

// The genre chips the grid shows before the chart: the top-level genres, or the children of the
// genre on top of the stack.
std::span<const directory::DirectoryGenre> browse_chips(const Desktop& d);
// Drops the shown chart, marks it loading under a new request number and starts the chart job
// for directory_country and the genre on top of the stack.
void reload_chart(Desktop& d, DesktopCx& cx);
// Goes up one genre level and reloads the chart.
void browse_up(Desktop& d, DesktopCx& cx);
// Moves the keyboard selection in the Browse grid (chips first, then chart entries).
void move_browse_selection(Desktop& d, commands::ListMotion motion, std::size_t page, DesktopCx& cx);

} // namespace desktop
