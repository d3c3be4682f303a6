#pragma once

// What the preview page's own buttons and rows do to the open preview: close it, select a row,
// show every episode, fold or unfold the description. Each leaves the keyboard focus on the
// root view, so that the window's keys work again after the click.

#include "desktop/desktop.hpp"

#include <cstddef>

namespace desktop {

// Drops the open preview (a fetch still running is answered into nothing).
void close_show_preview(Desktop& d, DesktopCx& cx);
// Row `index` of the preview's list becomes the selected one and the central pane is focused.
void select_preview_row(Desktop& d, std::size_t index, DesktopCx& cx);
// The list shows every fetched episode; nothing but the focus without an open preview.
void show_all_preview_rows(Desktop& d, DesktopCx& cx);
// "Show more" and "Show less" of the description.
void flip_preview_description(Desktop& d, DesktopCx& cx);

} // namespace desktop
