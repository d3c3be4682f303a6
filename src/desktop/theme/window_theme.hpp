#pragma once

// Re-applying the live theme for the chosen palette and the window's light or dark look, and
// matching the title bar to it. The render calls it while theme_pending is set.

#include "desktop/desktop.hpp"
#include "ui/window.hpp"

namespace desktop {

// The window's appearance decides for the System choice: light gives the light palette, dark or
// none the dark one. True when the theme changed.
bool apply_theme(Desktop& d, ui::Window& window);
// A new theme choice: stored in theme_choice and written to the theme file ("Save theme: " and
// the error on the status line when that fails; the choice stays for this run), then applied at
// the next frame. The choice in use again changes nothing.
void set_theme(Desktop& d, theme::ThemeChoice choice, DesktopCx& cx);

} // namespace desktop
