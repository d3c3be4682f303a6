/*
 * Changes how the open preview is displayed and gives the focus back to the root view after each
 * action.
 */
#include "desktop/search/show_preview_actions.hpp"

#include "desktop/shell/overlay_actions.hpp"

namespace desktop {

void close_show_preview(Desktop& d, DesktopCx& cx) {
    d.show_preview.reset();
    focus_root(d, cx);
    cx.notify();
}

void select_preview_row(Desktop& d, std::size_t index, DesktopCx& cx) {
    // The index is compared with the rows shown when it is used, in
    // queue_selected_preview_episode.
    if (d.show_preview) d.show_preview->selection = index;
    d.focus_pane = PaneFocus::List;
    focus_root(d, cx);
    cx.notify();
}

void show_all_preview_rows(Desktop& d, DesktopCx& cx) {
    if (d.show_preview) {
        d.show_preview->show_all = true;
        cx.notify();
    }
    focus_root(d, cx);
}

void flip_preview_description(Desktop& d, DesktopCx& cx) {
    // This flag lives on Desktop and outlasts a single preview, so load_show_preview and
    // clear_search reset it.
    d.preview_description_expanded = !d.preview_description_expanded;
    focus_root(d, cx);
    cx.notify();
}

} // namespace desktop
