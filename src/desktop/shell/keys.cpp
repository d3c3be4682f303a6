/*
 * Decides what a key press does and carries out the commands that shortcuts stand for. on_key_down
 * offers the key to one layer after another, from the context menu and the palette through focused
 * fields and list motions to the shortcut table, and returns false when the key is left to others.
 * A matched shortcut goes to dispatch_command, where an open overlay gets the command before the
 * page does. All state sits in Desktop: the flags of the open overlays, the focus indices and the
 * first "g" of a pair. The order of the checks is the precedence, so moving one changes which
 * layer wins.
 */
#include "desktop/shell/keys.hpp"

#include "base/unicode.hpp"
#include "desktop/library/artwork.hpp"
#include "desktop/search/browse.hpp"
#include "desktop/shell/context_menu.hpp"
#include "desktop/detail/episode_detail.hpp"
#include "desktop/sync/handoff.hpp"
#include "desktop/sync/library_actions.hpp"
#include "desktop/library/library_edits.hpp"
#include "desktop/library/opml_prompts.hpp"
#include "desktop/shell/overlay_actions.hpp"
#include "desktop/shell/palette.hpp"
#include "desktop/playback/playback.hpp"
#include "desktop/search/preview_subscribe.hpp"
#include "desktop/search/search.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/settings/settings_modal.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/playback/sleep_timer.hpp"
#include "desktop/sync/sign_in.hpp"
#include "desktop/sync/sync_panel.hpp"
#include "desktop/sync/sync_start.hpp"
#include "ui/window.hpp"

#include <algorithm>

namespace desktop {

using commands::CommandId;
using commands::ListMotion;

namespace {

// Without a window, or with a field that does not exist, nothing counts as focused; both are
// tested before the field is read.
bool focused(const ui::Window* window, const InputView& input) {
    return window && input && window->is_focused(input.read().focus_handle);
}

// The feed and search fields are left out on purpose of the caller's logic: on_key_down tests them
// apart, because the special arrows, Tab and Escape apply to the settings fields only.
bool settings_input_focused(const Desktop& d, const ui::Window* window) {
    return focused(window, d.sync_server_input) || focused(window, d.sign_in_code_input) ||
           focused(window, d.device_token_input) || focused(window, d.device_id_input) || focused(window, d.library_name_input);
}

// The next (or previous) item of the context menu that is no separator, without wrapping.
void step_context_menu(Desktop& d, const std::vector<ContextMenuItem>& items, bool forward, DesktopCx& cx) {
    // The menu has to be open here; on_key_down tests that before it hands over the key.
    ContextMenuState& menu = *d.context_menu;
    if (items.empty()) {
        menu.selected = 0;
        cx.notify();
        return;
    }
    // A selection beyond the end is pulled back to the last item, and no selection counts as the
    // first, so stepping down from none lands on the second item.
    std::size_t start = std::min(menu.selected.value_or(0), items.size() - 1);
    // Stays the result when no further item is found. In a show's menu, stepping down from 4
    // passes the separator at 5 and lands on 6, and from 6 it stays at 6.
    std::size_t at = start;
    if (forward) {
        for (std::size_t i = start + 1; i < items.size(); ++i) {
            if (!items[i].separator) {
                at = i;
                break;
            }
        }
    } else {
        // The test comes before the decrement, so the unsigned index does not go below zero: from
        // 3 the body sees 2, 1 and 0, and from 0 it does not run.
        for (std::size_t i = start; i-- > 0;) {
            if (!items[i].separator) {
                at = i;
                break;
            }
        }
    }
    menu.selected = at;
    cx.notify();
}

void context_menu_key(Desktop& d, const ui::Keystroke& k, DesktopCx& cx) {
    // Built anew from the present state, so the selected index is checked against the rows as they
    // are now.
    const auto items = context_menu_items(d, *d.context_menu);
    const auto& m = k.modifiers;
    // By the key's name, not the character it types: Shift is not looked at here, and with Shift
    // a letter key types its capital ("J").
    const std::string_view key = k.key;
    auto is = [&](std::string_view name) { return base::unicode::ascii_iequal(key, name); };
    if (m.control || m.alt || m.platform || m.function) {
        if (m.control && !m.alt && !m.platform && (is("n") || is("p"))) step_context_menu(d, items, is("n"), cx);
        // Other combinations do nothing, yet they do not reach the layers below, because
        // on_key_down reports every key as taken while the menu is open.
        return;
    }
    if (is("j") || key == "down") {
        step_context_menu(d, items, true, cx);
    } else if (is("k") || key == "up") {
        step_context_menu(d, items, false, cx);
    } else if (key == "enter") {
        const auto selected = d.context_menu->selected;
        // The item belongs to the local list, so it outlives the menu state that running it may
        // reset.
        if (selected && *selected < items.size() && !items[*selected].separator) run_context_menu_item(d, items[*selected], cx);
    } else if (key == "escape") {
        // Clears the same two fields as running an item does, so that a menu opened later does not
        // start with a confirmation pending.
        d.context_menu.reset();
        d.pending_unsubscribe.reset();
        cx.notify();
    }
}

// The palette's own keys; false leaves the key to its input.
bool palette_key(Desktop& d, const ui::Keystroke& k, DesktopCx& cx) {
    const auto& m = k.modifiers;
    // With Shift held, even the arrows and Ctrl+N or Ctrl+P go to the input.
    if (m.shift) return false;
    const std::string_view key = k.key;
    const bool plain = !m.control && !m.alt && !m.platform;
    const bool control_only = m.control && !m.alt && !m.platform;
    const bool forward = (key == "down" && plain) || (key == "n" && control_only);
    const bool backward = (key == "up" && plain) || (key == "p" && control_only);
    if (!forward && !backward) return false;
    // One step at a time: 1 for down, -1 for up.
    move_palette_selection(d, forward ? 1 : -1, cx);
    return true;
}

// Which overlays are open, one bit each. A first "g" waits for its second only while the same
// ones are: an overlay opened or closed in between (by a key, a click or an operation) ends the
// wait, so that the second "g" neither scrolls the overlay nor moves the list behind it.
std::uint8_t open_overlays(const Desktop& d) {
    // The about box over the shortcuts gives 8 + 4 = 12. Each overlay needs a bit of its own, and
    // 128 is the last one left in this type.
    return static_cast<std::uint8_t>((d.context_menu ? 1 : 0) | (d.palette_open ? 2 : 0) | (d.shortcuts_open ? 4 : 0) |
                                     (d.about_open ? 8 : 0) | (d.settings_open ? 16 : 0) |
                                     (d.show_settings_open ? 32 : 0) | (d.library_switcher_open ? 64 : 0));
}

// With no window the height is 0, and that is what the page size is then worked out from.
float viewport_height(DesktopCx& cx) {
    if (auto* window = cx.app().window()) return window->viewport_size().height;
    return 0;
}

} // namespace

bool on_key_down(Desktop& d, const ui::KeyDownEvent& event, DesktopCx& cx) {
    const ui::Keystroke& k = event.keystroke;
    const auto& m = k.modifiers;
    const ui::Window* window = cx.app().window();
    // Done ahead of every layer, so a wait that began under other overlays is gone before any of
    // them sees the key.
    if (d.pending_g && d.pending_g_overlays != open_overlays(d)) d.pending_g.reset();

    // An open context menu takes every key: it lies over everything.
    if (d.context_menu) {
        context_menu_key(d, k, cx);
        return true;
    }
    // Then the palette, drawn over any other overlay.
    if (d.palette_open) return palette_key(d, k, cx);
    // Tab turns the search's scope, but not under an overlay: the about box, the shortcuts and the
    // settings take Tab themselves (or swallow it), and the search behind them keeps its scope.
    if (k.key == "tab" && !m.control && !m.alt && !m.platform && !m.function && d.search && !d.show_preview &&
        !d.shortcuts_open && !d.settings_open && !d.about_open) {
        d.pending_g.reset();
        const auto scope = static_cast<std::uint8_t>(d.search_scope);
        // Steps round three scopes. Adding 2 goes one back without a negative number: from 0 it
        // gives 2, while forward from 2 gives 0. The scope's values have to stay 0 to 2 for this.
        set_search_scope(d, static_cast<SearchScope>(m.shift ? (scope + 2) % 3 : (scope + 1) % 3), cx);
        return true;
    }
    // In a settings field, the arrows and Tab still move the modal's focus and Escape leaves the
    // field; every other key is the field's.
    if (d.settings_open && settings_input_focused(d, window) && !m.control && !m.alt && !m.platform) {
        // The arrows go to the modal before the field can see them; with Ctrl, Alt or the platform
        // key held, this block is skipped.
        if (k.key == "up" || k.key == "down") {
            move_settings_focus(d, k.key == "down", cx);
            return true;
        }
        if (k.key == "tab") {
            move_settings_focus(d, !m.shift, cx);
            return true;
        }
        if (k.key == "escape") {
            // Only the field loses the focus; the settings stay open.
            focus_root(d, cx);
            cx.notify();
            return true;
        }
    }
    // A focused field takes the rest of the keys itself, as text.
    if (settings_input_focused(d, window) || focused(window, d.add_feed_input) || focused(window, d.search_input)) {
        // A "g" pressed before the field had the focus must not pair with one pressed after it.
        d.pending_g.reset();
        return false;
    }
    // The about box and the shortcuts overlay scroll by the list keys (the page keys, Home and
    // End, gg and G, Ctrl+D and Ctrl+U); the list under them stays where it is. The about box is
    // asked first, as the commands ask it, since it is drawn over the shortcuts.
    if (!d.settings_open) {
        // Skipped while the settings are open, so their keys go on to the shortcut table and reach
        // the modal as commands.
        const auto motion = commands::list_motion_for_key(k, d.pending_g, d.now());
        switch (motion.kind) {
        case commands::KeyMotion::Kind::WaitForSecondG:
            // The time is kept so that the next key can be judged against it, and the overlays so
            // that a change among them ends the wait.
            d.pending_g = d.now();
            d.pending_g_overlays = open_overlays(d);
            return true;
        case commands::KeyMotion::Kind::Motion:
            // A motion goes to one target only. The page size is worked out for the list alone,
            // from the theme and the height of the window.
            d.pending_g.reset();
            if (d.about_open) scroll_about(d, motion.motion, cx);
            else if (d.shortcuts_open) scroll_shortcuts(d, motion.motion, cx);
            else move_selection(d, motion.motion, commands::page_rows(d.theme, viewport_height(cx)), cx);
            return true;
        // A key that is no motion ends the wait for a second "g" but is not used up: it goes on to
        // the shortcuts below.
        case commands::KeyMotion::Kind::None: d.pending_g.reset(); break;
        }
    }
    // Last, the window's own shortcuts.
    if (auto command = commands::match_keystroke(k)) {
        dispatch_command(d, *command, cx);
        return true;
    }
    return false;
}

namespace {

// The view alone is not enough, since Sources can also be shown with no show open.
bool on_show_page(const Desktop& d) { return d.view == View::Sources && d.active_source.has_value(); }

void sync_now(Desktop& d, DesktopCx& cx) {
    // Does nothing without a token, or while a sync is already running.
    if (!d.sync_status.has_token || d.sync_running) return;
    // The retry time and the hold are cleared before the start, so a sync asked for by hand does
    // not begin with either still set.
    d.sync_retry_at.reset();
    d.sync_hold = false;
    start_sync(d, cx);
}

// Each call undoes one thing, the first that applies in this order. With a preview open during a
// search, the first call closes the preview and the second clears the search. The root gets the
// focus even when there was nothing to undo.
void go_back(Desktop& d, DesktopCx& cx) {
    if (d.show_preview) {
        d.show_preview.reset();
        d.preview_description_expanded = false;
        d.preview_page_scroll.scroll_to_top();
        cx.notify();
    } else if (d.show_settings_open) {
        d.show_settings_open = false;
        cx.notify();
    } else if (d.search) {
        clear_search(d, cx);
    } else if (d.add_feed_open) {
        d.add_feed_open = false;
        cx.notify();
    } else if (d.compact_layout && d.compact_detail_open) {
        d.compact_detail_open = false;
        // The detail pane goes away in the compact layout, so the keys return to the list.
        d.focus_pane = PaneFocus::List;
        cx.notify();
    } else if (d.view == View::Browse) {
        browse_up(d, cx);
    }
    focus_root(d, cx);
}

// Stages 1 to 4: true when an open overlay took the command (whether it did anything or not).
bool overlay_command(Desktop& d, CommandId c, DesktopCx& cx) {
    using C = CommandId;
    // The settings take every command, including those they have no use for, so nothing behind
    // them reacts.
    if (d.settings_open) {
        switch (c) {
        case C::MoveDown:
        case C::MoveDownJ:
        case C::CyclePaneForward: move_settings_focus(d, true, cx); break;
        case C::MoveUp:
        case C::MoveUpK:
        case C::CyclePaneBackward: move_settings_focus(d, false, cx); break;
        case C::SeekBack:
        case C::FocusPreviousPane: step_global_setting(d, false, cx); break;
        case C::SeekForward:
        case C::FocusNextPane: step_global_setting(d, true, cx); break;
        case C::PlayOrOpen: activate_settings_focus(d, cx); break;
        case C::GoBack:
        case C::OpenSettings:
            // Opening the settings is a command of the page, and the same command arrives here
            // once they are open, which makes its key a toggle.
            d.settings_open = false;
            focus_root(d, cx);
            cx.notify();
            break;
        default: break;
        }
        return true;
    }
    // The show settings count only while a show's page is in view; the flag can still be set
    // elsewhere. Unlike the other overlays they let commands they do not use pass, such as pause
    // or the one that closes them.
    if (d.show_settings_open && on_show_page(d)) {
        switch (c) {
        case C::MoveDown:
        case C::MoveDownJ:
            // Stops at the last row: with five rows, the index stays at 4.
            d.show_settings_focus = std::min<std::size_t>(d.show_settings_focus + 1, show_settings_row_count - 1);
            cx.notify();
            return true;
        case C::MoveUp:
        case C::MoveUpK:
            // The index is unsigned, so 0 is kept as it is instead of wrapping to a huge value.
            d.show_settings_focus = d.show_settings_focus == 0 ? 0 : d.show_settings_focus - 1;
            cx.notify();
            return true;
        case C::SeekBack:
        case C::FocusPreviousPane: step_show_setting(d, false, cx); return true;
        case C::SeekForward:
        case C::FocusNextPane: step_show_setting(d, true, cx); return true;
        default: break; // on to the next stages
        }
    }
    // Asked before the shortcuts, so that with both open one step back closes the about box and
    // leaves the shortcuts for the next.
    if (d.about_open) {
        switch (c) {
        case C::MoveDown:
        case C::MoveDownJ: scroll_about(d, ListMotion::Down, cx); break;
        case C::MoveUp:
        case C::MoveUpK: scroll_about(d, ListMotion::Up, cx); break;
        case C::GoBack:
        case C::About: close_about(d, cx); break;
        default: break;
        }
        return true;
    }
    if (d.shortcuts_open) {
        switch (c) {
        case C::MoveDown:
        case C::MoveDownJ: scroll_shortcuts(d, ListMotion::Down, cx); break;
        case C::MoveUp:
        case C::MoveUpK: scroll_shortcuts(d, ListMotion::Up, cx); break;
        case C::GoBack:
        case C::ToggleShortcuts:
        case C::ToggleShortcutsCtrl: close_shortcuts(d, cx); break;
        default: break;
        }
        return true;
    }
    return false;
}

// Names no show, in contrast to the context menu's "Open", which passes one to the same show_view.
void go_to(Desktop& d, View view, DesktopCx& cx) {
    clear_search(d, cx);
    show_view(d, view, std::nullopt, cx);
}

} // namespace

void dispatch_command(Desktop& d, CommandId c, DesktopCx& cx) {
    using C = CommandId;
    // Has to come first: the page's commands below do not check for overlays themselves.
    if (overlay_command(d, c, cx)) return;

    // There is no default case, so a compiler that warns about unhandled enum values points out a
    // new command that is not dealt with here.
    switch (c) {
    case C::AddShowByUrl: open_add_feed(d, cx); return;
    case C::ImportOpml: prompt_import_opml(d, cx); return;
    case C::ExportOpml: prompt_export_opml(d, cx); return;
    case C::MoveDown:
    // The 8 fills the page-size argument, for which on_key_down passes a number worked out from
    // the window.
    case C::MoveDownJ: move_selection(d, ListMotion::Down, 8, cx); return;
    case C::MoveUp:
    case C::MoveUpK: move_selection(d, ListMotion::Up, 8, cx); return;
    case C::SeekBack:
        // The same command seeks while an episode is loaded and otherwise moves the focus between
        // panes.
        if (d.audio.episode_id) skip_back(d, cx);
        else move_pane_focus(d, false, false, cx);
        return;
    case C::SeekForward:
        if (d.audio.episode_id) skip_forward(d, cx);
        else move_pane_focus(d, true, false, cx);
        return;
    case C::PlayOrOpen: play_or_open_selected(d, cx); return;
    case C::TogglePause: toggle_pause(d, cx); return;
    case C::ToggleQueue:
        if (d.show_preview) queue_selected_preview_episode(d, cx);
        else toggle_membership(d, false, cx);
        return;
    case C::ToggleSaved:
        // The saved state is toggled only when the subscribe call reports that it did not take the
        // command.
        if (!subscribe_selected_hit(d, cx)) toggle_membership(d, true, cx);
        return;
    case C::ToggleDownload: toggle_download(d, cx); return;
    case C::TogglePlayed: toggle_played(d, cx); return;
    case C::ToggleCurrent: toggle_current(d, cx); return;
    case C::SpeedDown: step_speed(d, false, cx); return;
    case C::SpeedUp: step_speed(d, true, cx); return;
    case C::GoContinue: go_to(d, View::Continue, cx); return;
    case C::GoQueue: go_to(d, View::Queue, cx); return;
    case C::GoSaved: go_to(d, View::Saved, cx); return;
    case C::GoSources: go_to(d, View::Sources, cx); return;
    case C::GoBrowse: go_to(d, View::Browse, cx); return;
    case C::FocusPreviousPane: move_pane_focus(d, false, false, cx); return;
    case C::FocusNextPane: move_pane_focus(d, true, false, cx); return;
    // The last argument is true for the two cycling commands and false for the plain pane moves.
    case C::CyclePaneBackward: move_pane_focus(d, false, true, cx); return;
    case C::CyclePaneForward: move_pane_focus(d, true, true, cx); return;
    case C::FocusSearch:
        if (auto* window = cx.app().window(); window && d.search_input) window->focus(d.search_input.read().focus_handle);
        return;
    case C::GoBack: go_back(d, cx); return;
    case C::ToggleShortcuts:
    case C::ToggleShortcutsCtrl:
        // A key press does not get this far with the context menu open, since the menu takes it; a
        // command dispatched from elsewhere can.
        close_context_menu(d, cx);
        toggle_shortcuts(d, cx);
        return;
    case C::OpenSettings:
    case C::SyncSettings:
        close_context_menu(d, cx);
        open_global_settings(d, cx);
        return;
    case C::SwitchLibrary: switch_to_next_library(d, cx); return;
    case C::ToggleShowSettings:
        if (!on_show_page(d)) return;
        // This also closes the settings again, as overlay_command lets the command through. Either
        // way the focus starts from the first row.
        d.show_settings_open = !d.show_settings_open;
        d.show_settings_focus = 0;
        cx.notify();
        return;
    case C::ToggleCurrentFilter:
        // Left alone during a search as well as away from a show's page.
        if (!on_show_page(d) || d.search) return;
        d.current_only = !d.current_only;
        // Rebuilt after the flag has changed. The scroll goes back to the top because the old
        // offset belonged to the previous list.
        rebuild_episode_list(d);
        d.episode_list_scroll.set_offset(0);
        queue_missing_artwork(d);
        cx.notify();
        return;
    case C::ExpandDescription:
        if (!d.show_preview) return;
        d.preview_description_expanded = !d.preview_description_expanded;
        cx.notify();
        return;
    case C::OpenPalette:
    case C::OpenPaletteShift: open_command_palette(d, cx); return;
    case C::OpenContextMenu:
    case C::OpenContextMenuShiftF10: open_show_context_menu(d, cx); return;
    case C::CycleDetailTab: cycle_detail_tab(d, cx); return;
    case C::NextChapter: step_chapter(d, true, cx); return;
    case C::PreviousChapter: step_chapter(d, false, cx); return;
    case C::SyncNow: sync_now(d, cx); return;
    case C::About: open_about(d, cx); return;
    case C::TurnOnSync:
        close_context_menu(d, cx);
        turn_on_sync(d, cx);
        return;
    case C::ContinueHere: continue_here(d, cx); return;
    case C::ToggleLevelSpeech: set_level_speech(d, !d.level_speech, cx); return;
    case C::DownloadPlaying: download_playing_episode(d, cx); return;
    case C::SleepTimerNext: cycle_sleep_timer(d, cx); return;
    }
}

// One index runs over four groups in a row: the setting rows, the sync entries, the library
// entries and a last entry for the about box. With 6 rows, 3 sync entries and 4 library entries, 0
// to 5 are settings, 6 to 8 sync, 9 to 12 libraries and 13 the about box. Anything that counts or
// moves this focus has to keep to the same order.
void activate_settings_focus(Desktop& d, DesktopCx& cx) {
    const std::size_t rows = global_settings_rows(d).size();
    const auto sync_codes = sync_focus_targets(d);
    const auto library_targets = libraries_focus_targets(d);
    const std::size_t i = d.settings_focus;
    const std::size_t sync_end = rows + sync_codes.size();
    const std::size_t libraries_end = sync_end + library_targets.size();

    // A setting row has no action of its own here; overlay_command changes it with the left and
    // right commands.
    if (i < rows) return;
    if (i == libraries_end) {
        // The settings have to close first: they are asked before the about box and would keep
        // taking its commands.
        d.settings_open = false;
        d.about_open = true;
        d.about_scroll.scroll_to_top();
        focus_root(d, cx);
        cx.notify();
        return;
    }
    // The index can be out of date when the lists have become shorter since it was set.
    if (i > libraries_end) return;

    if (i < sync_end) {
        // Taking off the rows gives the place within the group: with 6 rows, focus 7 is sync entry
        // 1.
        switch (sync_codes[i - rows]) {
        case SyncFocus::TurnOn: start_browser_sign_in(d, cx); break;
        case SyncFocus::TogglePaste: toggle_sync_paste(d, cx); break;
        case SyncFocus::Connect: connect_with_pasted_token(d, cx); break;
        case SyncFocus::ToggleAdvanced:
            d.sync_advanced_open = !d.sync_advanced_open;
            cx.notify();
            break;
        case SyncFocus::ReopenSignIn:
            // The sign-in may have ended since the entry was shown, so it is checked before its
            // address is used.
            if (d.browser_sign_in) d.url_opener(d.browser_sign_in->browser_url);
            break;
        case SyncFocus::CancelSignIn: cancel_browser_sign_in(d, cx); break;
        case SyncFocus::ManageAccount: open_account_page(d, cx); break;
        case SyncFocus::SignIn: sign_in_with_code(d, cx); break;
        case SyncFocus::SyncNow: sync_now(d, cx); break;
        case SyncFocus::TurnOff: turn_off_sync(d, cx); break;
        // Input fields are valid focus targets, but activating one here starts nothing.
        case SyncFocus::DeviceIdInput:
        case SyncFocus::DeviceTokenInput:
        case SyncFocus::ServerInput:
        case SyncFocus::SignInCodeInput: break;
        }
    } else {
        // Counted from the end of the sync group: with that end at 9, focus 11 is library entry 2.
        const LibrariesTarget target = library_targets[i - sync_end];
        // Rename and a first Remove put the keys in the name field themselves.
        switch (target.kind) {
        case LibrariesTarget::Kind::NameInput: break;
        case LibrariesTarget::Kind::NewLibrary: create_library(d, cx); break;
        case LibrariesTarget::Kind::ApplyRename: rename_library(d, cx); break;
        case LibrariesTarget::Kind::Switch:
        case LibrariesTarget::Kind::Open: open_library(d, target.library_id, cx); break;
        case LibrariesTarget::Kind::Rename: begin_rename_library(d, target.library_id, cx); break;
        case LibrariesTarget::Kind::Remove: remove_library(d, target.library_id, cx); break;
        }
    }

    // The lists may have changed.
    const std::size_t last = global_settings_rows(d).size() + sync_focus_targets(d).size() + libraries_focus_targets(d).size();
    // The sum is itself a valid index, that of the about entry. If the groups shrink to 10 entries
    // in all, a focus of 12 becomes 10, and as that differs from the old index it is scrolled into
    // view.
    d.settings_focus = std::min(d.settings_focus, last);
    // A focus moved by the action, or held back by a shorter list, is shown by the body.
    if (d.settings_focus != i) reveal_settings_focus(d);
    cx.notify();
}

} // namespace desktop
