#include "desktop/shell/overlay_actions.hpp"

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

namespace {

// A page of an overlay's body by a list motion that is not a single step: the box's height less
// `overlap`, so that the lines at the edge the text moves away from stay in view. The handle
// counts from 0 at the top to the end; the motions count as a pane does, from 0 down to minus
// the end.
void page_body(ui::ScrollHandle& scroll, commands::ListMotion motion, float overlap) {
    const ui::Point offset = scroll.offset();
    const float page = std::max(scroll.bounds().height - overlap, 0.0f);
    const float moved = commands::apply_scroll_motion(-offset.y, page, scroll.max_offset().height, motion);
    scroll.set_offset({offset.x, -moved});
}

} // namespace

void scroll_about(Desktop& d, commands::ListMotion motion, DesktopCx& cx) {
    using commands::ListMotion;
    // A step is about three lines of the credits' small text.
    constexpr float step = 48;
    if (motion == ListMotion::Down || motion == ListMotion::Up) {
        scroll_about(d, motion == ListMotion::Down ? step : -step, cx);
        return;
    }
    page_body(d.about_scroll, motion, step);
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
    // A page keeps the tallest line (three lines of a wrapped description) of the page before in
    // view, so that no line is only ever seen cut in two.
    constexpr float page_overlap = 64;
    page_body(d.shortcuts_scroll, motion, page_overlap);
    cx.notify();
}

void close_shortcuts(Desktop& d, DesktopCx& cx) {
    d.shortcuts_open = false;
    focus_root(d, cx);
    cx.notify();
}

} // namespace desktop
