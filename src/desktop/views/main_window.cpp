/*
 * Stacks the whole window for one frame: the row of panes, the player bar if there is one, the
 * status bar, and then the open overlays. render_main_window calls the other functions here only
 * when their flag or value in the Desktop is set. Each of them gathers state, wraps the closing
 * operations as handlers through rc.root and leaves the look to the overlays namespace. Handlers
 * and list rows outlive the call that made them, so they hold copies or shared data rather than
 * references into the Desktop.
 */
#include "desktop/views/main_window.hpp"

#include "desktop/shell/overlay_actions.hpp"
#include "desktop/shell/palette.hpp"
#include "desktop/sync/handoff.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "desktop/views/context_menu.hpp"
#include "desktop/views/detail_pane.hpp"
#include "desktop/views/global_settings.hpp"
#include "desktop/views/main_pane.hpp"
#include "desktop/views/overlay_rows.hpp"
#include "desktop/views/overlays.hpp"
#include "desktop/views/player_bar.hpp"
#include "desktop/views/sidebar.hpp"
#include "desktop/views/status_bar.hpp"

#include <memory>

namespace desktop::views {

using theme::rgba_of;

ui::Element render_main_window(const Desktop& d, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    // The sidebar is present in every layout; the other two panes follow what rc.panes decided for
    // this window. min_w(0) and min_h(0) let the row shrink, so that the bars below keep their
    // place.
    ui::Element panes = ui::div().id("pane-row").flex_row().flex_1().min_w(0).min_h(0).child(render_sidebar(d, rc));
    if (rc.panes.show_main) panes.child(render_main_pane(d, rc));
    if (rc.panes.show_detail) panes.child(render_detail_pane(d, rc));

    ui::Element window = ui::div()
                             .flex_col()
                             .relative()
                             .size_full()
                             .font_family(t.ui_font)
                             .text_size(t.text_base)
                             .text_color(rgba_of(t.foreground))
                             .bg(rgba_of(t.background))
                             .child(std::move(panes));
    // An empty result adds no child, so the panes get that height.
    if (auto bar = render_player_bar(d, rc)) window.child(std::move(*bar));
    window.child(render_status_bar(d, rc));

    // Later children paint over earlier ones and take the pointer first.
    const float viewport_height = rc.window.viewport_size().height;
    if (d.shortcuts_open) window.child(render_shortcuts_overlay(d, rc));
    if (d.settings_open) window.child(render_global_settings(d, rc, viewport_height));
    if (d.about_open) window.child(render_about_box(d, rc));
    if (d.palette_open) window.child(render_palette(d, rc));
    // This test is what makes the dereference in render_context_menu valid.
    if (d.context_menu) window.child(render_context_menu(d, rc));
    return window;
}

ui::Element render_shortcuts_overlay(const Desktop& d, const RenderCx& rc) {
    return overlays::shortcuts_overlay(d.theme, handoff_offer(d) != nullptr, rc.window.viewport_size(), d.shortcuts_scroll,
                                       on_root_click(rc.root, close_shortcuts));
}

// The same operation is passed twice, once for the backdrop and once for the Close button. The
// button stops its click from travelling on, so one click closes the box once.
ui::Element render_about_box(const Desktop& d, const RenderCx& rc) {
    return overlays::about_box(d.theme, rc.window.viewport_size().height, d.about_scroll,
                               on_root_click(rc.root, close_about), on_root_click(rc.root, close_about));
}

ui::Element render_palette(const Desktop& d, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    // Computed once per frame and shared by the rows the list builds; each row's click runs a
    // copy of its own entry.
    auto items = std::make_shared<const std::vector<palette::PaletteItem>>(palette_items(d));
    // Clamped for drawing only; the stored selection stays as it is. With 5 items a selection of 7
    // highlights row 4. The empty case is handled first because size() - 1 would wrap around to a
    // huge unsigned number.
    const std::size_t selected = items->empty() ? 0 : std::min(d.palette_selection, items->size() - 1);
    const handoff::NowPlaying* offer_ptr = handoff_offer(d);
    // A copy of the offer, or an empty optional, so that rows built later do not depend on the
    // pointer staying valid.
    auto offer = std::make_shared<const std::optional<handoff::NowPlaying>>(
        offer_ptr ? std::optional<handoff::NowPlaying>(*offer_ptr) : std::nullopt);
    // The list calls this for the range of rows it needs, after this function has returned, so
    // everything is captured by value, the theme included.
    auto row = [items, selected, offer, choice = d.theme_choice, t, root = rc.root](std::size_t i) {
        const palette::PaletteItem& item = (*items)[i];
        return overlay_rows::palette_item_row(
            i, palette::row_display(item, choice, *offer), i == selected, t,
            [root, item](const ui::ClickEvent&, ui::EventContext& cx) {
                cx.stop_propagation();
                // The handler owns its item, so running it may change or close the palette without
                // pulling the entry from under it.
                with_root(root, [&](Desktop& desk, DesktopCx& dcx) { run_palette_item(desk, item, dcx); });
            });
    };
    ui::Element list = overlays::palette_list(items->size(), std::move(row), d.palette_scroll, t);
    ui::Element query = text_input::render_view(d.palette_input, rc.window, t);
    return overlays::palette_overlay(t, std::move(query), std::move(list), on_root_click(rc.root, close_palette));
}

// Call only while d.context_menu is set.
ui::Element render_context_menu(const Desktop& d, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    ContextMenuRows rows = render_context_menu_rows(d, rc);
    // Worked out from the counts of entries and separators, because the origin has to be chosen
    // before the menu has been laid out.
    const float height = window_layout::context_menu_height(rows.entries, rows.separators, t);
    const ui::Point origin =
        window_layout::context_menu_origin(d.context_menu->position, rc.window.viewport_size(), height, t);
    return overlays::context_menu_overlay(t, origin, std::move(rows.rows),
                                          [root = rc.root](const ui::MouseDownEvent&, ui::EventContext&) {
                                              // Runs on the press, for the left and the right
                                              // button alike. The menu closes first, then the root
                                              // view gets the keyboard focus back.
                                              with_root(root, [](Desktop& desk, DesktopCx& cx) {
                                                  close_context_menu(desk, cx);
                                                  focus_root(desk, cx);
                                              });
                                          });
}

} // namespace desktop::views
