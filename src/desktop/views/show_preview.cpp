#include "desktop/views/show_preview.hpp"

namespace desktop::views {

// Filled in later: the preview's header, its episode rows and its subscribe button.
ui::Element render_show_preview(const Desktop& d, const RenderCx&) {
    const theme::Theme& t = d.theme;
    ui::Element page = ui::div().id("show-preview").flex_col().flex_1().min_h(0).p(t.space_24).gap(t.space_8);
    if (d.show_preview) page.child(ui::div().text_size(t.text_lg).child(ui::text(d.show_preview->title).truncate()));
    return page;
}

} // namespace desktop::views
