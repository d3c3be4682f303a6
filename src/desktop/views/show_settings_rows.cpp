#include "desktop/views/show_settings_rows.hpp"

#include "desktop/settings/settings_rows.hpp"
#include "desktop/views/settings_controls.hpp"

namespace desktop::views {

std::vector<ui::Element> render_show_settings_rows(const Desktop& d, const store::SubscriptionSummary& show,
                                                   const RenderCx& rc) {
    // The root view's copy of the show's overrides. Without one (its read failed) every row reads
    // Default, and a choice leaves the show's other overrides to the operation it calls, which
    // reads them from the library first: a frame reads nothing.
    const bool copied = d.active_source_settings && d.active_source_settings->first == show.id;
    const std::vector<SettingsRow> rows = copied ? show_settings_rows(show.id, d.active_source_settings->second, d.level_speech)
                                                 : show_settings_rows_unread(show.id, d.level_speech);
    std::vector<ui::Element> out;
    out.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        out.push_back(render_row(rows[i], show_label_width, i == d.show_settings_focus, d.theme, rc));
    return out;
}

} // namespace desktop::views
