/*
 * Assembles the small button from the shared control button; the text form wraps its label in an
 * element and hands over to the general form.
 */
#include "desktop/views/small_button.hpp"

namespace desktop::views {

ui::Element small_button(std::string id, std::optional<builders::IconName> icon, std::string_view label,
                         std::optional<std::string_view> key, const theme::Theme& t) {
    return small_button_with_label(std::move(id), icon, ui::text(label).whitespace_nowrap(), key, t);
}

ui::Element small_button_with_label(std::string id, std::optional<builders::IconName> icon, ui::Element label,
                                    std::optional<std::string_view> key, const theme::Theme& t) {
    // The button never shrinks in a crowded row, so its label stays whole and its neighbours give
    // way.
    ui::Element b = builders::control_button(std::move(id), t).flex_shrink_0();
    if (icon) b.child(builders::icon(*icon, t.icon_xs, t.dark_foreground));
    b.child(std::move(label));
    if (key) b.child(builders::key_hint(*key, t, false));
    return b;
}

} // namespace desktop::views
