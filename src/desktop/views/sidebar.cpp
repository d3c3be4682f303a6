#include "desktop/views/sidebar.hpp"

namespace desktop::views {

namespace {
std::string library_name(const Desktop& d) {
    for (const auto& e : d.registry.libraries) {
        if (e.id == d.library_id) return e.name;
    }
    return "Library";
}
} // namespace

// A first sidebar listing the shows; filled in later.
ui::Element render_sidebar(const Desktop& d, const RenderCx&) {
    const theme::Theme& t = d.theme;
    using theme::rgba_of;
    ui::Element shows = ui::div().id("sidebar-shows").flex_col().flex_1().min_h(ui::px(0)).overflow_y_scroll()
                            .track_scroll(d.sidebar_scroll).py(t.space_4);
    for (std::size_t i = 0; i < d.subscriptions.size(); ++i) {
        const auto& s = d.subscriptions[i];
        shows.child(ui::div()
                        .id("sidebar-show-" + s.id)
                        .px_(t.space_12)
                        .py(t.space_6)
                        .text_size(t.text_sm)
                        .text_color(rgba_of(t.light_foreground))
                        .child(ui::text(s.title).truncate()));
    }
    if (d.subscriptions.empty()) {
        shows.child(ui::div().px_(t.space_12).py(t.space_6).text_size(t.text_sm).text_color(rgba_of(t.muted))
                        .child(ui::text("No shows yet")));
    }
    return ui::div()
        .id("sidebar")
        .flex_col()
        .w(t.sidebar_width)
        .flex_none()
        .h_full()
        .bg(rgba_of(t.dark_background))
        .border_r(t.metric_3)
        .border_color(rgba_of(t.border))
        .child(ui::div()
                   .id("sidebar-header")
                   .h(t.toolbar_height)
                   .flex_none()
                   .flex_row()
                   .items_center()
                   .px_(t.space_12)
                   .border_b(t.metric_3)
                   .border_color(rgba_of(t.border))
                   .child(ui::text(library_name(d)).font_weight(600).truncate()))
        .child(std::move(shows));
}

} // namespace desktop::views
