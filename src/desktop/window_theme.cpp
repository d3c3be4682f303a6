/*
 * Updates d.theme from the user's choice and the system appearance, taking an unknown appearance
 * as dark, then recolours the title bar even if nothing changed.
 */
#include "desktop/window_theme.hpp"

namespace desktop {

bool apply_theme(Desktop& d, ui::Window& window) {
    const auto appearance = window.appearance();
    const bool dark = !appearance || ui::is_dark(*appearance);
    const bool changed = theme::apply_theme(d.theme, d.theme_choice, dark, d.deps.environment);
    window.set_titlebar_colors({theme::rgba_of(d.theme.surface), theme::rgba_of(d.theme.foreground),
                                theme::rgba_of(d.theme.border)});
    return changed;
}

} // namespace desktop
