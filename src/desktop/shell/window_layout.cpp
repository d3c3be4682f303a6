/*
 * Works out pane visibility, grid columns, menu placement and the about box's height from the
 * window's size and the theme's metrics, keeping no state between calls. context_menu_origin takes
 * the menu's height as an argument, so context_menu_height comes first.
 */
#include "desktop/shell/window_layout.hpp"

#include <cmath>

#include <algorithm>

namespace window_layout {

PaneLayout pane_layout(float viewport_width, bool list_view, bool narrow_detail, const theme::Theme& t) {
    PaneLayout out;
    out.narrow = viewport_width < t.compact_width;
    // Without a list view the defaults of PaneLayout stand: the central pane alone, at any width.
    if (list_view) {
        out.show_detail = !out.narrow || narrow_detail;
        out.show_main = !out.narrow || !narrow_detail;
    }
    // The detail column needs room for the artwork beside a text column and the paddings.
    float detail_width = viewport_width - t.sidebar_width - (out.narrow ? 0 : t.list_pane_width);
    out.compact_detail = detail_width < t.metric_51 + t.metric_52 + 3 * t.space_16;
    return out;
}

std::size_t sources_grid_columns(float viewport_width, const theme::Theme& t) {
    const float inner = viewport_width - t.sidebar_width - 2 * t.space_24;
    const float pitch = t.metric_65 + t.space_20;
    // n cards have only n - 1 gaps, so one gap is added before dividing. With cards of 168 and
    // gaps of 20, an inner width of 544 gives 564 / 188 = 3 columns, and 543 gives 2.
    const float fits = std::floor((inner + t.space_20) / pitch);
    // Compared before the cast, since converting a negative float to an unsigned type is
    // undefined.
    return fits >= 1 ? static_cast<std::size_t>(fits) : 1;
}

float context_menu_height(std::size_t entries, std::size_t separators, const theme::Theme& t) {
    return 2 * t.space_4 + 2 * t.metric_3 + static_cast<float>(entries) * t.context_menu_row_height +
           static_cast<float>(separators) * (2 * t.space_4 + t.metric_3);
}

ui::Point context_menu_origin(ui::Point anchor, ui::Size viewport, float menu_height, const theme::Theme& t) {
    const float margin = t.space_8;
    // std::clamp requires its upper bound not to be below the lower one, so in a window too small
    // for the menu both become the margin.
    const float max_left = std::max(margin, viewport.width - t.context_menu_width - margin);
    const float max_top = std::max(margin, viewport.height - menu_height - margin);
    return {std::clamp(anchor.x, margin, max_left), std::clamp(anchor.y, margin, max_top)};
}

float about_body_max_height(float viewport_height, const theme::Theme& t) {
    // The backdrop's, the modal's and the gap's padding above and below, then header and footer.
    constexpr float HEADER_AND_FOOTER = 84;
    return std::max(viewport_height - 2 * (t.space_16 + t.space_20 + t.space_24) - HEADER_AND_FOOTER, 120.0f);
}

} // namespace window_layout
