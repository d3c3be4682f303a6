#include "desktop/views/player_bar.hpp"

#include "desktop/handoff.hpp"

namespace desktop::views {

// A first bar naming what plays; filled in later.
std::optional<ui::Element> render_player_bar(const Desktop& d, const RenderCx&) {
    const theme::Theme& t = d.theme;
    using theme::rgba_of;
    const bool loaded = d.audio.episode_id.has_value();
    if (!loaded && !handoff_offer(d)) return std::nullopt;
    return ui::div()
        .id("player-bar")
        .h(t.player_bar_height)
        .flex_none()
        .flex_row()
        .items_center()
        .px_(t.space_16)
        .bg(rgba_of(t.dark_background))
        .border_t(t.metric_3)
        .border_color(rgba_of(t.border))
        .child(ui::div()
                   .id("player-now-playing")
                   .text_color(rgba_of(loaded ? t.foreground : t.muted))
                   .child(ui::text(loaded ? d.audio.title : std::string("Nothing playing")).truncate()));
}

} // namespace desktop::views
