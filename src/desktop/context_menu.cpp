#include "desktop/context_menu.hpp"

namespace desktop {

// Filled in later: the show actions and the sleep-timer choices.
std::vector<ContextMenuItem> context_menu_items(const Desktop&, const ContextMenuState&) { return {}; }

// Filled in later.
void run_context_menu_item(Desktop&, const ContextMenuItem&, DesktopCx&) {}

// Filled in later.
void open_show_context_menu(Desktop&, DesktopCx&) {}

} // namespace desktop
