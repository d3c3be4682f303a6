/*
 * Builds the settings modal from the Desktop state it is given and keeps nothing of its own
 * between calls. One number, d.settings_focus, runs through everything the keys can reach in the
 * order rows, sync targets, library targets, About; render_global_settings splits it into a
 * highlight for each section. The sections are stacked in one scrolling body, and that body sits
 * between a header and the key hints inside a panel on a backdrop. Clicks change state only
 * through callbacks that reach the Desktop by way of the root handle.
 */
#include "desktop/views/global_settings.hpp"

#include "desktop/settings/settings_modal.hpp"
#include "desktop/shell/overlay_actions.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/libraries_section.hpp"
#include "desktop/views/overlays.hpp"
#include "desktop/views/settings_controls.hpp"
#include "desktop/views/sync_section.hpp"

#include <algorithm>

namespace desktop::views {

namespace {

using theme::rgba_of;

constexpr float panel_width = 600;

// Shared by the backdrop and the Close button, so both ways out leave the same state. The focus
// goes back to the root because it may still be in a control of the panel that is about to go, and
// notify asks for the redraw that takes the modal away.
void close_settings(Desktop& d, DesktopCx& cx) {
    d.settings_open = false;
    focus_root(d, cx);
    cx.notify();
}

// The line must not shrink: as a flex item in a column taller than its space, one pixel of height
// could be squeezed away.
ui::Element separator(const theme::Theme& t) {
    return ui::div().w_full().h(1).flex_shrink_0().bg(rgba_of(t.border));
}

} // namespace

// 24, 20 and 16 are counted twice, for the backdrop's padding, the panel's padding and the two
// gaps between header, body and hints; they go with the space tokens used in
// render_global_settings and must change together with them. With 84 more, a window of 800 leaves
// 800 - 120 - 84 = 596. Below a window of 324 the floor of 120 takes over.
float settings_body_max_height(float viewport_height) { return std::max(viewport_height - 2 * (24 + 20 + 16) - 84, 120.0f); }

// Position i in the result is row i, since the headings and the separator are wrapped up with row
// 0 instead of being pushed as elements of their own. Without rows there are no headings either.
std::vector<ui::Element> render_sections(const std::vector<SettingsRow>& rows, const Desktop& d, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    std::vector<ui::Element> out;
    out.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ui::Element row = render_row(rows[i], settings_label_width, i == d.settings_focus, t, rc);
        // The press, not the finished click, moves the settings focus to this row. The root handle
        // and i are captured by value because the handler runs long after rc and the loop are
        // gone.
        row.on_mouse_down(ui::MouseButton::Left, [root = rc.root, i](const ui::MouseDownEvent&, ui::EventContext&) {
            with_root(root, [i](Desktop& desk, DesktopCx& cx) { point_settings_focus_at_row(desk, i, cx); });
        });
        if (i == 0) {
            out.push_back(ui::div()
                              .flex_col()
                              .gap(t.space_12)
                              .child(section_heading("Appearance", t))
                              .child(std::move(row))
                              .child(separator(t))
                              .child(section_heading("Playback", t)));
        } else {
            out.push_back(std::move(row));
        }
    }
    return out;
}

ui::Element render_global_settings(const Desktop& d, const RenderCx& rc, float viewport_height) {
    const theme::Theme& t = d.theme;
    const std::vector<SettingsRow> rows = global_settings_rows(d);
    const auto sync = sync_focus_targets(d);
    const auto libraries = libraries_focus_targets(d);
    const std::size_t p = d.settings_focus;
    std::optional<SyncFocus> sync_focus;
    // The lower bound is tested before subtracting, as the values are unsigned and would wrap
    // around. With 5 rows, 4 sync targets and 3 library targets, p = 7 is sync[2], p = 9 is the
    // first library target and p = 12 is About; a larger p highlights nothing.
    if (p >= rows.size() && p - rows.size() < sync.size()) sync_focus = sync[p - rows.size()];
    std::optional<LibrariesTarget> library_focus;
    if (p >= rows.size() + sync.size() && p - rows.size() - sync.size() < libraries.size())
        library_focus = libraries[p - rows.size() - sync.size()];
    const bool about_focused = p == rows.size() + sync.size() + libraries.size();

    SettingChoice about{"settings-about", "About Orbelwick", setting_callback(open_about), false};
    // The scroll handle tracked here is the same one given to scroll_frame below, which needs it
    // to follow this body.
    ui::Element body = ui::div()
                           .id("global-settings-body")
                           .flex_col()
                           .gap(t.space_12)
                           .flex_shrink_0()
                           .max_h(settings_body_max_height(viewport_height))
                           .overflow_y_scroll()
                           .track_scroll(d.settings_scroll)
                           .children(render_sections(rows, d, rc))
                           .child(separator(t))
                           .child(render_sync_section(d, sync_focus, rc))
                           .child(separator(t))
                           .child(render_libraries_section(d, library_focus, rc))
                           .child(separator(t))
                           .child(ui::div()
                                      .flex_row()
                                      .items_center()
                                      .gap(t.space_8)
                                      .child(render_choice_button(about, false, t, rc,
                                                                  about_focused ? std::optional(t.accent) : std::nullopt))
                                      .child(ui::div()
                                                 .text_size(t.text_xs)
                                                 .text_color(rgba_of(t.dark_foreground))
                                                 .child(ui::text("Version 0.2.3 · licences and credits"))));

    ui::Element header =
        ui::div()
            .flex_row()
            .flex_shrink_0()
            .items_center()
            .justify_between()
            .gap(t.space_12)
            .child(ui::div().text_size(t.text_lg).text_color(rgba_of(t.foreground)).child(ui::text("Settings")))
            .child(builders::control_button("close-global-settings", t)
                       .on_click([root = rc.root](const ui::ClickEvent&, ui::EventContext& cx) {
                           cx.stop_propagation();
                           with_root(root, close_settings);
                       })
                       .child(builders::icon(builders::IconName::Close, t.icon_xs, t.dark_foreground))
                       .child(ui::text("Close"))
                       .child(builders::key_hint("Esc", t, false)));

    // The panel is a child of the backdrop, so a click inside it would bubble up and close the
    // modal if the panel's own click handler did not stop it.
    return ui::div()
        .id("global-settings-backdrop")
        .absolute()
        .inset_0()
        .bg(rgba_of(t.scrim))
        .flex_col()
        .items_center()
        .justify_center()
        .p(t.space_24)
        .on_click(on_root_click(rc.root, close_settings))
        .child(ui::div()
                   .id("global-settings-modal")
                   .w(panel_width)
                   .max_w(ui::pct(100))
                   .max_h(ui::pct(100))
                   .flex_col()
                   .gap(t.space_16)
                   .p(t.space_20)
                   .rounded(t.radius)
                   .border(1)
                   .border_color(rgba_of(t.focus_ring))
                   .bg(rgba_of(t.dark_background))
                   .on_click([](const ui::ClickEvent&, ui::EventContext& cx) { cx.stop_propagation(); })
                   .child(std::move(header))
                   .child(overlays::scroll_frame("global-settings", std::move(body), d.settings_scroll, t).flex_shrink_0())
                   .child(ui::div().flex_shrink_0().child(render_key_hints("Esc", t))));
}

} // namespace desktop::views
