/*
 * Builds the rows of the context menu and carries out the row that is picked. The menu state
 * either names a show, which gives that show's menu, or names none, which gives the sleep-timer
 * menu. Rows are derived from the desktop state at each call, so labels and marks follow changes
 * such as a first press on unsubscribe. Opening a show menu and closing a menu both drop the
 * pending unsubscribe, so a confirmation does not carry over to another menu. An item runs only
 * while a menu is open, because the show it acts on is read from there.
 */
#include "desktop/shell/context_menu.hpp"

#include "desktop/library/library_edits.hpp"
#include "desktop/shell/overlay_actions.hpp"
#include "desktop/library/refresh.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/search/navigation.hpp"
#include "desktop/search/search.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/playback/sleep_timer.hpp"
#include "desktop/frame/status_line.hpp"
#include "ui/window.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace desktop {

namespace {

// A show missing from the list counts as not pinned.
bool is_pinned(const Desktop& d, const std::string& id) {
    const auto* s = find_subscription(d, id);
    return s && s->pinned;
}

// Closes the menu as running an item does; redraws.
void close_menu(Desktop& d, DesktopCx& cx) {
    d.context_menu.reset();
    d.pending_unsubscribe.reset();
    cx.notify();
}

ContextMenuItem separator_item() {
    ContextMenuItem item;
    // This flag is what tells a separator from the "Off" row, since both carry neither a show
    // action nor a timer.
    item.separator = true;
    return item;
}

std::vector<ContextMenuItem> show_menu_items(const Desktop& d, const std::string& show) {
    auto entry = [](ShowMenuAction action, std::string label) {
        ContextMenuItem item;
        item.label = std::move(label);
        item.show_action = action;
        return item;
    };
    // An empty pending value, or one for another show, compares unequal, so only the show already
    // asked about gets the confirming label.
    const bool confirming = d.pending_unsubscribe == show;
    std::vector<ContextMenuItem> items = {
        entry(ShowMenuAction::Open, "Open"),
        entry(ShowMenuAction::ShowSettings, "Show settings"),
        entry(ShowMenuAction::TogglePin, is_pinned(d, show) ? "Unpin" : "Pin"),
        entry(ShowMenuAction::Refresh, "Refresh this show"),
        entry(ShowMenuAction::CopyFeedAddress, "Copy feed address"),
        separator_item(),
        entry(ShowMenuAction::Unsubscribe, confirming ? "Confirm unsubscribe" : "Unsubscribe"),
    };
    // Relies on Unsubscribe being the last entry of the list above; an entry added after it would
    // take the red colour instead.
    items.back().danger = confirming;
    return items;
}

std::vector<ContextMenuItem> sleep_timer_items(const Desktop& d) {
    const bool has_chapters = loaded_episode_has_chapters(d);
    const std::optional<player::SleepTimer> running = current_sleep_timer(d);
    std::vector<ContextMenuItem> items;
    for (const player::SleepTimer& choice : player::sleep_timer_choices(has_chapters)) {
        ContextMenuItem item;
        item.label = player::sleep_timer_label(choice);
        item.timer = choice;
        // A running timer that is not among the offered choices leaves every row unmarked, "Off"
        // included.
        item.checked = running && *running == choice;
        items.push_back(std::move(item));
    }
    items.push_back(separator_item());
    // The timer stays empty, and run_context_menu_item passes that empty value on to
    // set_sleep_timer.
    ContextMenuItem off;
    off.label = "Off";
    off.checked = !running;
    items.push_back(std::move(off));
    return items;
}

void run_show_action(Desktop& d, const std::string& show, ShowMenuAction action, DesktopCx& cx) {
    switch (action) {
    case ShowMenuAction::Open:
    case ShowMenuAction::ShowSettings:
        close_menu(d, cx);
        clear_search(d, cx);
        show_view(d, View::Sources, show, cx);
        if (action == ShowMenuAction::ShowSettings) d.show_settings_open = true;
        d.focus_pane = PaneFocus::List;
        return;
    case ShowMenuAction::TogglePin: {
        close_menu(d, cx);
        // Taken from the same list as the row's label, so the press does what "Pin" or "Unpin"
        // said.
        const bool pinned = !is_pinned(d, show);
        auto settings = store::subscription_settings(d.store, show);
        if (!settings) {
            push_error(d, "Load show settings", settings.error());
            return;
        }
        // The other settings go back as they were loaded; only the pin differs.
        settings->pinned = pinned;
        save_show_settings(d, show, *settings, cx);
        return;
    }
    case ShowMenuAction::Refresh:
        close_menu(d, cx);
        if (const auto* s = find_subscription(d, show)) refresh_feeds(d, {s->feed_url}, false, cx);
        return;
    case ShowMenuAction::CopyFeedAddress:
        close_menu(d, cx);
        if (const auto* s = find_subscription(d, show)) {
            cx.app().platform().write_clipboard_text(s->feed_url);
            set_notice(d, "Copied feed address.");
        }
        return;
    case ShowMenuAction::Unsubscribe: {
        // A first press asks for a second one and keeps the menu open; the second removes the
        // show and the menu goes with it.
        const bool confirming = d.pending_unsubscribe == show;
        // The confirming flag is read before this call, which works on the same pending state.
        unsubscribe_active_source(d, show, cx);
        if (confirming) close_menu(d, cx);
        return;
    }
    }
}

} // namespace

std::vector<ContextMenuItem> context_menu_items(const Desktop& d, const ContextMenuState& menu) {
    auto items = menu.show ? show_menu_items(d, *menu.show) : sleep_timer_items(d);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The number is the position with separators counted: in a show's menu the separator
        // stands at 5, so Unsubscribe gets context-menu-item-6.
        if (!items[i].separator) items[i].id = fmt::format("context-menu-item-{}", i);
    }
    return items;
}

void run_context_menu_item(Desktop& d, const ContextMenuItem& item, DesktopCx& cx) {
    if (!d.context_menu || item.separator) return;
    // A copy, because closing the menu destroys the state that holds the string while the action
    // still needs it.
    const std::optional<std::string> show = d.context_menu->show;
    // An item that does not fit the open kind of menu runs nothing; only the focus and redraw
    // below still happen.
    if (show && item.show_action) {
        run_show_action(d, *show, *item.show_action, cx);
    } else if (!show && !item.show_action) {
        close_menu(d, cx);
        set_sleep_timer(d, item.timer, cx);
    }
    focus_root(d, cx);
    cx.notify();
}

ui::Point keyboard_menu_position(std::size_t index, const theme::Theme& t) {
    // Each index adds one row height: index 2 lies two rows below index 0, which sits at 4.5
    // toolbar heights.
    return {t.sidebar_width - t.space_16, 4.5f * t.toolbar_height + static_cast<float>(index) * t.context_menu_row_height};
}

void open_show_context_menu(Desktop& d, DesktopCx& cx) {
    std::optional<std::string> show = d.active_source;
    // The open show wins over the sidebar selection, and the selection is checked against the
    // list's size before it is used as an index.
    if (!show && d.view == View::Sources && d.sources_selection && *d.sources_selection < d.subscriptions.size())
        show = d.subscriptions[*d.sources_selection].id;
    if (!show) return;
    auto it = std::find_if(d.subscriptions.begin(), d.subscriptions.end(),
                           [&](const store::SubscriptionSummary& s) { return s.id == *show; });
    // A show that is not in the list gets the position of the first row.
    const std::size_t index = it == d.subscriptions.end() ? 0 : static_cast<std::size_t>(it - d.subscriptions.begin());
    d.pending_unsubscribe.reset();
    // The show is moved out here, so the search above, whose lambda refers to it, has to be
    // finished first.
    d.context_menu = ContextMenuState{std::move(show), keyboard_menu_position(index, d.theme), 0};
    cx.notify();
}

void open_show_menu_at(Desktop& d, std::string show_id, ui::Point position, DesktopCx& cx) {
    d.focus_pane = PaneFocus::Sidebar;
    d.pending_unsubscribe.reset();
    d.context_menu = ContextMenuState{std::move(show_id), position, 0};
    cx.notify();
    focus_root(d, cx);
}

} // namespace desktop
