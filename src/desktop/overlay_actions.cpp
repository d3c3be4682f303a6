#include "desktop/overlay_actions.hpp"

#include "ui/window.hpp"

#include <algorithm>

namespace desktop {

void focus_root(Desktop& d, DesktopCx& cx) {
    if (ui::Window* window = cx.app().window()) window->focus(d.focus);
}

void close_context_menu(Desktop& d, DesktopCx& cx) {
    if (!d.context_menu) return;
    d.context_menu.reset();
    d.pending_unsubscribe.reset();
    cx.notify();
}

void open_about(Desktop& d, DesktopCx& cx) {
    d.settings_open = false;
    d.about_open = true;
    d.about_scroll.scroll_to_top();
    focus_root(d, cx);
    cx.notify();
}

void close_about(Desktop& d, DesktopCx& cx) {
    d.about_open = false;
    focus_root(d, cx);
    cx.notify();
}

void scroll_about(Desktop& d, float dy, DesktopCx& cx) {
    ui::Point offset = d.about_scroll.offset();
    offset.y = std::clamp(offset.y + dy, 0.0f, d.about_scroll.max_offset().height);
    d.about_scroll.set_offset(offset);
    cx.notify();
}

void toggle_shortcuts(Desktop& d, DesktopCx& cx) {
    d.shortcuts_open = !d.shortcuts_open;
    if (d.shortcuts_open) d.shortcuts_scroll.scroll_to_top();
    cx.notify();
}

void scroll_shortcuts(Desktop& d, commands::ListMotion motion, DesktopCx& cx) {
    ui::ScrollHandle& scroll = d.shortcuts_scroll;
    const ui::Point offset = scroll.offset();
    // A page keeps the tallest line (three lines of a wrapped description) of the page before in
    // view, so that no line is only ever seen cut in two. The motions count offsets as a pane
    // does, from 0 at the top down to minus the end.
    constexpr float page_overlap = 64;
    const float page = std::max(scroll.bounds().height - page_overlap, 0.0f);
    const float moved = commands::apply_scroll_motion(-offset.y, page, scroll.max_offset().height, motion);
    scroll.set_offset({offset.x, -moved});
    cx.notify();
}

void close_shortcuts(Desktop& d, DesktopCx& cx) {
    d.shortcuts_open = false;
    focus_root(d, cx);
    cx.notify();
}

} // namespace desktop
