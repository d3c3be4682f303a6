#pragma once

// The main window's root render. Before it builds the tree it carries out what was left for the
// next frame: it stores the window's scale and whether the layout is compact, re-applies the
// theme while theme_pending is set, gives the focus back to the root view when refocus_pending is
// set, and runs the palette row that Enter chose. Then it draws render_main_window with the key
// handling of the root view attached.

#include "desktop/desktop.hpp"
#include "ui/element.hpp"
#include "ui/window.hpp"

namespace desktop::views {

ui::Element render_root(const WeakDesktop& root, ui::Window& window);

} // namespace desktop::views
