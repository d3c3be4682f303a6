/*
 * Turns the open menu into a flat list of elements, fetching the items anew on each render and
 * keeping separators in their places. An item's index in that list, separators counted, names its
 * element and is compared with the menu's selection, so whatever sets the selection must count the
 * same way. A click passes the item itself, not its index, on to be run.
 */
#include "desktop/views/context_menu.hpp"

#include "desktop/shell/context_menu.hpp"
#include "desktop/views/builders.hpp"
#include "ui/display_text.hpp"

#include <fmt/format.h>

namespace desktop::views {

namespace {

using builders::rgba_of;

ui::Element separator_row(const theme::Theme& t) {
    // Without flex_none the thin line could be squeezed away in a frame too short for its rows.
    return ui::div().w_full().h(t.metric_3).my(t.space_4).flex_none().bg(rgba_of(t.border));
}

ui::Element entry_row(const Desktop& d, const ContextMenuItem& item, std::size_t index, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    const bool highlighted = d.context_menu && d.context_menu->selected == index;
    // The click handler holds its own copy of the item, since the list it came from is gone once
    // the rows are built.
    ui::Element row = ui::div()
                          .id(fmt::format("context-menu-item-{}", index))
                          .h(t.context_menu_row_height)
                          .flex_none()
                          .px_(t.space_8)
                          .flex_row()
                          .items_center()
                          .gap(t.space_8)
                          .border_l(2)
                          .text_size(t.text_sm)
                          .cursor_pointer()
                          // The pointer never moves the highlight; only the keys do.
                          .on_mouse_down(ui::MouseButton::Left,
                                         [](const ui::MouseDownEvent&, ui::EventContext& ecx) { ecx.stop_propagation(); })
                          .on_click([root = rc.root, item](const ui::ClickEvent&, ui::EventContext& ecx) {
                              ecx.stop_propagation();
                              with_root(root, [&](Desktop& desk, DesktopCx& cx) { run_context_menu_item(desk, item, cx); });
                          });
    // Both branches colour the left border, which keeps its two pixels either way, so labels stay
    // aligned. Only the plain row gets a hover fill; on the highlighted one it would replace the
    // accent tint.
    if (highlighted) {
        row.bg(rgba_of(t.accent_tint)).border_color(rgba_of(t.accent)).text_color(rgba_of(item.danger ? t.red : t.foreground));
    } else {
        row.bg(rgba_of(t.transparent))
            .border_color(rgba_of(t.transparent))
            .text_color(rgba_of(item.danger ? t.red : t.light_foreground))
            .hover([bg = rgba_of(t.subtle)](ui::Style& s) { s.background = bg; });
    }
    // The zero minimum width lets the label shrink below its text's width, so that a long one is
    // truncated and leaves room for the dot.
    row.child(ui::div().flex_1().min_w(0).child(ui::text(ui::display_line(item.label)).truncate()));
    if (item.checked) {
        row.child(ui::div()
                      .id(fmt::format("context-menu-current-{}", index))
                      .size(t.space_4)
                      .flex_none()
                      .rounded_full()
                      .bg(rgba_of(t.accent)));
    }
    return row;
}

} // namespace

ContextMenuRows render_context_menu_rows(const Desktop& d, const RenderCx& rc) {
    ContextMenuRows out;
    if (!d.context_menu) return out;
    const auto items = context_menu_items(d, *d.context_menu);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].separator) {
            out.rows.push_back(separator_row(d.theme));
            ++out.separators;
        } else {
            // With an entry, a separator and an entry, the last gets index 2, although it is the
            // second entry.
            out.rows.push_back(entry_row(d, items[i], i, rc));
            ++out.entries;
        }
    }
    return out;
}

} // namespace desktop::views
