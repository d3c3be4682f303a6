#include "desktop/views/small_button.hpp"

namespace desktop::views {

ui::Element small_button(std::string id, std::optional<builders::IconName> icon, std::string_view label,
                         std::optional<std::string_view> key, const theme::Theme& t) {
    using theme::rgba_of;
    ui::Element b = ui::div()
                        .id(std::move(id))
                        .flex_row()
                        .items_center()
                        .gap(t.space_4)
                        .py(t.control_padding_y)
                        .px_(t.control_padding_x)
                        .rounded(t.radius)
                        .border(1)
                        .border_color(rgba_of(t.border))
                        .bg(rgba_of(t.hover))
                        .text_size(t.text_xs)
                        .text_color(rgba_of(t.light_foreground))
                        .flex_shrink_0()
                        .cursor_pointer()
                        .hover([bg = rgba_of(t.pressed), fg = rgba_of(t.foreground)](ui::Style& s) {
                            s.background = bg;
                            s.text.color = fg;
                        });
    if (icon) b.child(builders::icon(*icon, t.icon_xs, t.dark_foreground));
    b.child(ui::text(label).whitespace_nowrap());
    if (key) b.child(builders::key_hint(*key, t, false));
    return b;
}

} // namespace desktop::views
