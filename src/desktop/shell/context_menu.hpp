#pragma once

// The context menu from the root view: its items for the menu that is open, running one, and
// opening and closing it. The key handler moves the selection over these items and runs them.
//
// A show's menu: "Open", "Show settings", "Pin" or "Unpin", "Refresh this show", "Copy feed
// address", a separator, "Unsubscribe" ("Confirm unsubscribe" in red after a first press). The
// sleep-timer menu: the timer choices with the one in force marked, a separator, "Off".

#include "desktop/desktop.hpp"
#include "desktop/shell/overlay_actions.hpp" // close_context_menu
#include "player/sleep_timer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

enum class ShowMenuAction : std::uint8_t {
    Open = 0,
    ShowSettings = 1,
    TogglePin = 2,
    Refresh = 3,
    CopyFeedAddress = 4,
    Unsubscribe = 5,
};

// One row of the context menu; a separator can be neither selected nor run. The item is built
// anew for every frame and key, and what it runs travels with it.
struct ContextMenuItem {
    std::string id;    // the element id of the row
    std::string label;
    bool separator = false;
    bool checked = false; // the sleep-timer choice now in force
    bool danger = false;  // drawn in red
    std::optional<ShowMenuAction> show_action; // a show menu's entry
    std::optional<player::SleepTimer> timer;   // a sleep-timer entry (none is "Off") when no show action
    friend bool operator==(const ContextMenuItem&, const ContextMenuItem&) = default;
};

// The items of the menu, in display order, separators included.
std::vector<ContextMenuItem> context_menu_items(const Desktop& d, const ContextMenuState& menu);
// Runs the item and closes the menu when the item says so.
void run_context_menu_item(Desktop& d, const ContextMenuItem& item, DesktopCx& cx);
// The show menu of the open show, or of the show selected in the sidebar.
void open_show_context_menu(Desktop& d, DesktopCx& cx);

// A right press on the show's sidebar row: its menu at the pointer, the sidebar focused.
void open_show_menu_at(Desktop& d, std::string show_id, ui::Point position, DesktopCx& cx);
// Where the keyboard opens the menu of subscription `index`: beside the sidebar, level with
// where its row would stand.
ui::Point keyboard_menu_position(std::size_t index, const theme::Theme& t);

} // namespace desktop
