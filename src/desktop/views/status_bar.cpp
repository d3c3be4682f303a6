#include "desktop/views/status_bar.hpp"

namespace desktop::views {

// A first bar with the notice and the error; filled in later.
ui::Element render_status_bar(const Desktop& d, const RenderCx&) {
    const theme::Theme& t = d.theme;
    using theme::rgba_of;
    ui::Element bar = ui::div()
                          .id("status-bar")
                          .h(t.status_bar_height)
                          .flex_none()
                          .flex_row()
                          .items_center()
                          .gap(t.space_12)
                          .px_(t.space_12)
                          .text_size(t.text_sm)
                          .bg(rgba_of(t.darker_background))
                          .border_t(t.metric_3)
                          .border_color(rgba_of(t.border));
    if (d.status.notice)
        bar.child(ui::div().id("status-notice").text_color(rgba_of(t.dark_foreground)).child(ui::text(*d.status.notice).truncate()));
    if (d.status.error)
        bar.child(ui::div().id("status-error").flex_1().min_w(ui::px(0)).text_color(rgba_of(t.red)).child(ui::text(*d.status.error).truncate()));
    return bar;
}

} // namespace desktop::views
