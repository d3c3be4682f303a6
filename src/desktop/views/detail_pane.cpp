#include "desktop/views/detail_pane.hpp"

#include <algorithm>

namespace desktop::views {

// A first pane naming the selected episode; filled in later.
ui::Element render_detail_pane(const Desktop& d, const RenderCx&) {
    const theme::Theme& t = d.theme;
    using theme::rgba_of;
    ui::Element pane = ui::div().id("detail-pane").flex_col().flex_1().h_full().min_w(ui::px(0)).bg(rgba_of(t.surface))
                           .p(t.header_padding_x).gap(t.space_8);
    const store::EpisodeRow* selected = nullptr;
    if (d.selected_episode) {
        auto it = std::find_if(d.episode_list.begin(), d.episode_list.end(),
                               [&](const store::EpisodeRow& e) { return e.id == *d.selected_episode; });
        if (it != d.episode_list.end()) selected = &*it;
    }
    if (!selected) {
        return pane.child(ui::div().id("detail-empty").text_color(rgba_of(t.muted)).child(ui::text("No episode selected")));
    }
    return pane.child(ui::div().id("detail-title").text_size(t.text_lg).font_weight(600).child(ui::text(selected->title).line_clamp(2)))
        .child(ui::div().id("detail-show").text_color(rgba_of(t.dark_foreground)).child(ui::text(selected->show_title).truncate()));
}

} // namespace desktop::views
