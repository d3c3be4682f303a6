/*
 * Connects the theme logic to the desktop state and its window. A new choice is stored and applied
 * at once, and theme_pending leaves the title bar to the next frame.
 */
#include "desktop/theme/window_theme.hpp"

#include "desktop/frame/status_line.hpp"

namespace desktop {

bool apply_theme(Desktop& d, ui::Window& window) {
    const auto appearance = window.appearance();
    const bool dark = !appearance || ui::is_dark(*appearance);
    const bool changed = theme::apply_theme(d.theme, d.theme_choice, dark, d.deps.environment);
    // Sent even when nothing changed, and after the rebuild, so the bar gets the new colours.
    window.set_titlebar_colors({theme::rgba_of(d.theme.surface), theme::rgba_of(d.theme.foreground),
                                theme::rgba_of(d.theme.border)});
    return changed;
}

void set_theme(Desktop& d, theme::ThemeChoice choice, DesktopCx& cx) {
    const auto appearance = cx.app().appearance();
    const bool dark = !appearance || ui::is_dark(*appearance);
    auto outcome = theme::set_theme(d.theme_choice, d.theme, d.theme_path, choice, dark, d.deps.environment);
    if (!outcome.choice_changed) return;
    if (outcome.error_text) push_error(d, std::move(*outcome.error_text));
    // The title bar follows at the next frame.
    d.theme_pending = true;
    // Requests the frame that picks up theme_pending.
    cx.notify();
}

} // namespace desktop
