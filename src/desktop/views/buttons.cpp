/*
 * Builds two clickable elements whose handlers reach the root view through a handle copied out of
 * the render context, because a click arrives after the render that built them. The button runs
 * whatever callback its caller passed, while the toggle picks its own state change from its code.
 * The width function adds up the button's metrics by hand, so a change to the button's border,
 * padding, gap, icon or text size must be made in both places.
 */
#include "desktop/views/buttons.hpp"

#include "desktop/shell/overlay_actions.hpp"
#include "desktop/sync/library_actions.hpp"

namespace builders {

namespace {
constexpr std::uint8_t PASTE_TOGGLE = 1;
} // namespace

ui::Element icon_label_button(const theme::Theme& t, const desktop::views::RenderCx& rc, std::string id, IconName icon_name,
                              std::string label, DesktopCallback on_click) {
    return ui::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .gap(t.space_4)
        .py(t.space_4)
        .px_(t.space_8)
        .rounded(t.radius)
        .border(1)
        .border_color(rgba_of(t.border))
        .bg(rgba_of(t.background))
        .hover([fill = rgba_of(t.pressed)](ui::Style& s) { s.background = fill; })
        .cursor_pointer()
        .text_size(t.text_xs)
        .text_color(rgba_of(t.foreground))
        .on_mouse_down(ui::MouseButton::Left, [](const ui::MouseDownEvent&, ui::EventContext& cx) { cx.stop_propagation(); })
        .on_click([root = rc.root, on_click = std::move(on_click)](const ui::ClickEvent&, ui::EventContext& cx) {
            cx.stop_propagation();
            root.update([&](desktop::Desktop& d, desktop::DesktopCx& dcx) {
                on_click(d, dcx);
                // Comes after the callback, so a focus change made there does not outlast the
                // click.
                desktop::focus_root(d, dcx);
                dcx.notify();
            });
        })
        .child(icon(icon_name, t.icon_xs, t.dark_foreground))
        .child(ui::text(label));
}

float icon_label_button_width(const theme::Theme& t, const desktop::views::RenderCx& rc, std::string_view label) {
    ui::TextStyle style = rc.window.base_text_style;
    style.family = t.ui_font;
    style.size = t.text_xs;
    const float text = rc.window.app().text_system().layout(label, style, {}, std::nullopt)->width;
    // The factor 2 counts both sides: with a padding of 8, an icon of 12, a gap of 4 and a text of
    // 30, the sum is 2 + 16 + 12 + 4 + 30 = 64.
    return 2 * 1 + 2 * t.space_8 + t.icon_xs + t.space_4 + text; // border, padding, icon, gap, label
}

ui::Element disclosure_toggle(const theme::Theme& t, std::uint8_t focused_code, theme::Color ring, std::string id,
                              std::string label, std::uint8_t code, const desktop::views::RenderCx& rc) {
    // The one-pixel border stays and only turns transparent without focus, so the label does not
    // shift when the ring appears.
    return ui::div()
        .id(std::move(id))
        .px_(t.space_4)
        .rounded(t.radius)
        .border(1)
        .border_color(rgba_of(code == focused_code ? ring : t.transparent))
        .text_size(t.text_xs)
        .text_color(rgba_of(t.accent))
        .cursor_pointer()
        .on_click([root = rc.root, code](const ui::ClickEvent&, ui::EventContext&) {
            root.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) {
                if (code == PASTE_TOGGLE) {
                    desktop::toggle_sync_paste(d, cx);
                } else {
                    // Writing the field does not redraw anything by itself, so the notify has to
                    // follow.
                    d.sync_advanced_open = !d.sync_advanced_open;
                    cx.notify();
                }
            });
        })
        .child(ui::text(label));
}

} // namespace builders
