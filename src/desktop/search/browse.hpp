#pragma once

// The Browse view's navigation: the genre stack, the chart that goes with its top, and the
// keyboard selection over the grid, which counts the genre chips of the level first and the
// chart entries after them (chip k is position k, entry j is position chips + j).

#include "core/services/directory.hpp"
#include "desktop/desktop.hpp"
#include "desktop/jobs/searches.hpp"
#include "desktop/shell/commands.hpp"

#include <span>
#include <string>

namespace desktop {

// The genre chips the grid shows before the chart: the 19 top-level genres, or the children of
// the genre on top of the stack (none when that genre is a leaf or not in the tree).
std::span<const directory::DirectoryGenre> browse_chips(const Desktop& d);

// "Top podcasts" at the top level, else the names of the stack's genres joined with " › "
// ("Category" for an id the tree does not hold).
std::string browse_title(const Desktop& d);

// What the chart job is asked for: the country, the genre on top of the stack, the current
// chart generation and the chart cache folder.
worker::ChartRequest chart_request(const Desktop& d);

// Drops the shown chart and its error, marks it loading under a new generation, scrolls the
// grid to its top and starts the chart job for directory_country and the genre on top of the
// stack. The stack and the selection stay.
void reload_chart(Desktop& d, DesktopCx& cx);

// Opens a genre (a chip's click, Enter on a chip): the central pane takes the focus, the id goes
// on the stack, the selection moves to the first chart entry of the new level (after its
// chips) and the chart reloads.
void open_genre(Desktop& d, std::uint32_t genre_id, DesktopCx& cx);

// One level up: pops the stack, selects the genre just left among the chips of the level it
// returns to, and reloads the chart. Nothing with an empty stack.
void browse_up(Desktop& d, DesktopCx& cx);

// Moves the selection over the chips and the chart entries, clamped to them (`page` rows for a
// page motion, half of them for a half page; 0 counts as 1), and asks the grid to bring the
// selected child into view: the heading block for a chip, the entry's card otherwise. Nothing
// when the level has neither chips nor entries.
void move_browse_selection(Desktop& d, commands::ListMotion motion, std::size_t page, DesktopCx& cx);

} // namespace desktop
