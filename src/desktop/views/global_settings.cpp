#include "desktop/views/global_settings.hpp"

#include "desktop/overlay_actions.hpp"
#include "desktop/views/builders.hpp"

namespace desktop::views {

namespace {

void close_settings(Desktop& d, DesktopCx& cx) {
    d.settings_open = false;
    focus_root(d, cx);
    cx.notify();
}

} // namespace

// A first frame with the backdrop, the modal and its close button; the sections are filled in
// later.
ui::Element render_global_settings(const Desktop& d, const RenderCx& rc, float) {
    const theme::Theme& t = d.theme;
    using theme::rgba_of;
    return ui::div()
        .id("global-settings-backdrop")
        .absolute()
        .inset_0()
        .bg(rgba_of(t.scrim))
        .flex_col()
        .items_center()
        .justify_center()
        .p(t.space_24)
        .on_click(on_root_click(rc.root, close_settings))
        .child(ui::div()
                   .id("global-settings-modal")
                   .w(t.metric_61)
                   .max_w(ui::pct(100))
                   .max_h(ui::pct(100))
                   .flex_col()
                   .gap(t.space_16)
                   .p(t.space_20)
                   .rounded(t.radius)
                   .border(1)
                   .border_color(rgba_of(t.focus_ring))
                   .bg(rgba_of(t.dark_background))
                   .on_click([](const ui::ClickEvent&, ui::EventContext& cx) { cx.stop_propagation(); })
                   .child(ui::div()
                              .flex_row()
                              .items_center()
                              .justify_between()
                              .child(ui::div().text_size(t.text_lg).child(ui::text("Settings")))
                              .child(ui::div()
                                         .id("close-global-settings")
                                         .flex_row()
                                         .items_center()
                                         .gap(t.space_4)
                                         .px_(t.control_padding_x)
                                         .py(t.control_padding_y)
                                         .rounded(t.radius)
                                         .border(1)
                                         .border_color(rgba_of(t.border))
                                         .text_size(t.text_xs)
                                         .cursor_pointer()
                                         .on_click([root = rc.root](const ui::ClickEvent&, ui::EventContext& cx) {
                                             cx.stop_propagation();
                                             with_root(root, close_settings);
                                         })
                                         .child(builders::icon(builders::IconName::Close, t.icon_xs, t.dark_foreground))
                                         .child(ui::text("Close")))));
}

} // namespace desktop::views
