/*
 * Builds both looks of the bordered pane button in one routine, so they differ only in theme
 * metrics and in the text colour at rest. The two public builders pass their arguments on with a
 * flag that picks the look. The element comes back without a click handler; the caller chains one
 * on, as the pane's panels do with pane_click.
 */
#include "desktop/views/pane_buttons.hpp"

namespace desktop::views {

using builders::rgba_of;

namespace {

ui::Element button(const theme::Theme& t, std::string id, std::optional<builders::IconName> icon,
                   std::string_view label, std::optional<std::string_view> key, bool content) {
    // The small look rests in the lighter text colour and reaches the full foreground on hover;
    // the content look starts there, so hovering changes only its fill.
    const theme::Color text = content ? t.foreground : t.light_foreground;
    ui::Element b = ui::div()
                        .id(std::move(id))
                        .flex_row()
                        .items_center()
                        .flex_shrink_0()
                        .gap(content ? t.space_6 : t.space_4)
                        .px_(content ? t.large_padding_x : t.control_padding_x)
                        .py(content ? t.large_padding_y : t.control_padding_y)
                        .rounded(t.radius)
                        .border(t.metric_3)
                        .border_color(rgba_of(t.border))
                        .bg(rgba_of(t.hover))
                        .text_size(content ? t.text_sm : t.text_xs)
                        .text_color(rgba_of(text))
                        .whitespace_nowrap()
                        .cursor_pointer()
                        .hover([bg = rgba_of(t.pressed), fg = rgba_of(t.foreground)](ui::Style& s) {
                            // Uses colours copied when the button is built, so the callback holds
                            // no reference to the theme.
                            s.bg(bg).text_color(fg);
                        });
    if (icon) b.child(builders::icon(*icon, content ? t.icon_sm : t.icon_xs, t.dark_foreground));
    b.child(ui::text(label));
    if (key) b.child(builders::key_hint(*key, t, false));
    return b;
}

} // namespace

ui::Element small_button(const theme::Theme& t, std::string id, std::optional<builders::IconName> icon,
                         std::string_view label, std::optional<std::string_view> key) {
    return button(t, std::move(id), icon, label, key, false);
}

ui::Element content_button(const theme::Theme& t, std::string id, std::optional<builders::IconName> icon,
                           std::string_view label, std::optional<std::string_view> key) {
    return button(t, std::move(id), icon, label, key, true);
}

} // namespace desktop::views
