#include "desktop/views/main_window.hpp"

#include "desktop/views/detail_pane.hpp"
#include "desktop/views/main_pane.hpp"
#include "desktop/views/player_bar.hpp"
#include "desktop/views/sidebar.hpp"
#include "desktop/views/status_bar.hpp"

namespace desktop::views {

// A first composition of the panes; the overlays and the compact layout's rules are filled in
// later.
ui::Element render_main_window(const Desktop& d, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    using theme::rgba_of;
    ui::Element body = ui::div().id("window-body").flex_row().flex_1().min_h(ui::px(0)).w_full();
    const bool detail_only = d.compact_layout && d.compact_detail_open;
    if (!d.compact_layout) body.child(render_sidebar(d, rc));
    if (!detail_only) body.child(render_main_pane(d, rc));
    if (!d.compact_layout || detail_only) body.child(render_detail_pane(d, rc));

    return ui::div()
        .flex_col()
        .size_full()
        .bg(rgba_of(t.background))
        .text_color(rgba_of(t.foreground))
        .font_family(t.ui_font)
        .text_size(t.text_base)
        .child(std::move(body))
        .child(render_player_bar(d, rc))
        .child(render_status_bar(d, rc));
}

} // namespace desktop::views
