#pragma once

// The rows inside the overlays: one palette entry, the lines of one group of the shortcuts
// overlay, and the blocks of the about box's credits. They read only what they are given; the
// overlays around them decide what is listed and what a click does.

#include "desktop/shell/credits.hpp"
#include "desktop/shell/palette_items.hpp"
#include "desktop/shell/shortcut_rows.hpp"
#include "desktop/theme/theme.hpp"
#include "ui/element.hpp"

#include <cstddef>
#include <vector>

namespace overlay_rows {

// The row "palette-item-{index}": the kind icon, the title and the kind label on one line
// (cut with "…"), the key chip on the right; the selected row has the accent tint and an accent
// bar at its left, the others the hover fill under the pointer.
ui::Element palette_item_row(std::size_t index, const palette::RowDisplay& display, bool selected,
                             const theme::Theme& t, ui::ClickFn on_click);

// One row per line of a group: the description (wrapping) on the left, one chip per non-empty
// key label on the right.
std::vector<ui::Element> shortcut_group_rows(std::vector<shortcuts::ShortcutRow> rows, const theme::Theme& t);

// One element per block: headings, paragraphs, table rows behind a rule, quotes on a card.
std::vector<ui::Element> credits_lines(std::vector<credits::CreditBlock> blocks, const theme::Theme& t);

} // namespace overlay_rows
