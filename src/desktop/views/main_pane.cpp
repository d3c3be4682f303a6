#include "desktop/views/main_pane.hpp"

namespace desktop::views {

std::string_view view_title(View view) {
    switch (view) {
    case View::Continue: return "Continue";
    case View::Queue: return "Queue";
    case View::Saved: return "Saved";
    case View::Sources: return "Sources";
    case View::Browse: return "Browse";
    }
    return "";
}

// A first pane listing the rows' titles; filled in later.
ui::Element render_main_pane(const Desktop& d, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    using theme::rgba_of;
    ui::Element list = ui::div().id("episode-list").flex_col().flex_1().min_h(ui::px(0)).overflow_y_scroll();
    const std::size_t shown = std::min<std::size_t>(d.episode_list.size(), 60);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& e = d.episode_list[i];
        const bool selected = d.selected_episode == e.id;
        ui::Element row = ui::div().id("episode-row-" + std::to_string(i)).flex_col().gap(t.space_2).px_(t.large_padding_x)
                              .py(t.space_8).border_b(t.metric_3).border_color(rgba_of(t.border));
        if (selected) row.bg(rgba_of(t.accent_tint));
        row.child(ui::text(e.title).truncate().font_weight(500))
            .child(ui::div().text_size(t.text_sm).text_color(rgba_of(t.dark_foreground)).child(ui::text(e.show_title).truncate()));
        list.child(std::move(row));
    }
    if (d.episode_list.empty()) {
        list.child(ui::div().id("empty-state").p(t.space_24).text_color(rgba_of(t.muted))
                       .child(ui::text(d.library_loading          ? "Loading the library…"
                                       : d.subscriptions.empty() ? "Add a show to get started."
                                                                 : "Nothing here yet.")));
    }
    ui::Element pane = ui::div().id("main-pane").flex_col().h_full().min_w(ui::px(0));
    // Alone it fills the row; beside the detail pane it keeps its column width.
    if (!rc.panes.show_detail) {
        pane.flex_1();
    } else {
        pane.w(t.list_pane_width).min_w(t.metric_34).flex_none().border_r(t.metric_3).border_color(rgba_of(t.border));
    }
    return pane
        .child(ui::div()
                   .id("main-toolbar")
                   .h(t.toolbar_height)
                   .flex_none()
                   .flex_row()
                   .items_center()
                   .px_(t.large_padding_x)
                   .bg(rgba_of(t.surface))
                   .border_b(t.metric_3)
                   .border_color(rgba_of(t.border))
                   .child(ui::text(std::string(view_title(d.view))).font_weight(600)))
        .child(std::move(list));
}

} // namespace desktop::views
