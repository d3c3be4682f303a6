#pragma once

// The context menu from the root view: its items for the menu that is open, running one, and
// opening it (overlay_actions.hpp closes it). The key handler moves the selection over these
// items and runs them.

#include "desktop/desktop.hpp"

#include <string>
#include <vector>

namespace desktop {

// One row of the context menu; a separator can be neither selected nor run.
struct ContextMenuItem {
    std::string id;    // the element id of the row
    std::string label;
    bool separator = false;
    bool checked = false; // the sleep-timer choice now in force
    friend bool operator==(const ContextMenuItem&, const ContextMenuItem&) = default;
};

// The items of the menu, in display order, separators included.
std::vector<ContextMenuItem> context_menu_items(const Desktop& d, const ContextMenuState& menu);
// Runs the item and closes the menu when the item says so.
void run_context_menu_item(Desktop& d, const ContextMenuItem& item, DesktopCx& cx);
// The show menu of the open show, or of the show selected in the sidebar.
void open_show_context_menu(Desktop& d, DesktopCx& cx);

} // namespace desktop
