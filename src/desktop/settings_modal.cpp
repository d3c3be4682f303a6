/*
 * Keeps one number, settings_focus, that counts through the settings rows, the Sync controls, the
 * Libraries controls and a last footer position. The target lists are rebuilt from the root view's
 * state on each call, so a position has meaning only against the lists of that moment. A move by
 * key changes the number, scrolls the matching body child into view, then gives the keyboard to
 * the text field there or to the root view. Stepping a setting builds the rows afresh, picks the
 * neighbouring choice and runs its action.
 */
#include "desktop/settings_modal.hpp"

#include "desktop/library_actions.hpp"
#include "desktop/status_line.hpp"
#include "desktop/text_input_view.hpp"
#include "ui/window.hpp"

#include <algorithm>

namespace desktop {

void open_global_settings(Desktop& d, DesktopCx& cx) {
    d.settings_open = true;
    refresh_sync_summary(d);
    if (d.sync_status.has_token && !d.pairing_running) {
        // True when each local library has a server id; an empty registry also gives true, since
        // all_of holds for no elements.
        d.libraries_bound = std::all_of(d.registry.libraries.begin(), d.registry.libraries.end(),
                                        [](const libraries::LibraryEntry& e) { return e.server_library_id.has_value(); });
        start_library_pairing(d, cx);
    }
    d.settings_focus = 0;
    d.settings_scroll.scroll_to_top();
    // Position 0 is a settings row, not a text field, so the root view takes the keyboard.
    if (auto* window = cx.app().window()) window->focus(d.focus);
    cx.notify();
}

namespace {

// The body's children: one per global row, then a separator, the Sync section, a separator, the
// Libraries section, a separator and the About line.
std::size_t body_child_for(std::size_t p, std::size_t rows, std::size_t sync, std::size_t libraries) {
    // With 7 rows, 3 Sync and 6 Libraries targets, positions 0 to 6 are their own children, 7 to 9
    // give child 8, 10 to 15 give child 10, and 16 gives child 12. A whole section is one child,
    // and the separators at 7, 9 and 11 are skipped.
    if (p < rows) return p;
    if (p < rows + sync) return rows + 1;
    if (p < rows + sync + libraries) return rows + 3;
    return rows + 5;
}

// Without a window, or with an unset input, the focus stays where it was.
void focus_input(DesktopCx& cx, const InputView& input) {
    if (auto* window = cx.app().window(); window && input) window->focus(input.read().focus_handle);
}

void focus_for_position(Desktop& d, DesktopCx& cx) {
    const std::size_t rows = sync_focus_offset(d);
    const auto sync = sync_focus_targets(d);
    const auto libraries = libraries_focus_targets(d);
    const std::size_t p = d.settings_focus;
    // The range test comes first because p - rows is unsigned and indexes the list directly.
    if (p >= rows && p < rows + sync.size()) {
        switch (sync[p - rows]) {
        case SyncFocus::DeviceIdInput: return focus_input(cx, d.device_id_input);
        case SyncFocus::DeviceTokenInput: return focus_input(cx, d.device_token_input);
        case SyncFocus::ServerInput: return focus_input(cx, d.sync_server_input);
        case SyncFocus::SignInCodeInput: return focus_input(cx, d.sign_in_code_input);
        default: break;
        }
    } else if (p >= rows + sync.size() && p < rows + sync.size() + libraries.size() &&
               libraries[p - rows - sync.size()].kind == LibrariesTarget::Kind::NameInput) {
        return focus_input(cx, d.library_name_input);
    }
    // Rows, buttons and the footer all end here, which also takes the keyboard back from a field
    // just left.
    if (auto* window = cx.app().window()) window->focus(d.focus);
}

// Runs the chosen choice's action after the rows that held it are gone.
void run_step(std::vector<SettingsRow> rows, std::size_t row, bool right, Desktop& d, DesktopCx& cx) {
    // Callers pass a stored focus position, which may lie past the rows.
    if (row >= rows.size()) return;
    auto chosen = stepped_choice(rows[row].choices, right);
    if (!chosen) return;
    // This copy keeps the callable alive once clear() destroys the choice that held it.
    SettingCallback action = rows[row].choices[*chosen].on_select;
    rows.clear();
    (*action)(d, cx);
    cx.notify();
}

} // namespace

// The number of settings rows is also the position of the first Sync target.
std::size_t sync_focus_offset(const Desktop& d) { return global_settings_rows(d).size(); }

// The modal is opened first because opening resets the position and the scroll, which the lines
// below then set again.
void open_new_library(Desktop& d, DesktopCx& cx) {
    open_global_settings(d, cx);
    // The name field serves renaming too, so its text goes with the pending rename or removal.
    // With neither pending, the text already typed there is kept.
    if (d.renaming_library || d.removing_library) {
        d.renaming_library.reset();
        d.removing_library.reset();
        if (d.library_name_input) text_input::set_text(d.library_name_input, "");
    }
    const std::size_t rows = sync_focus_offset(d);
    d.settings_focus = rows + sync_focus_targets(d).size(); // the name field, the section's first target
    // Its top, not the least scroll: a section taller than the body would otherwise show its end
    // and leave the name field above the fold.
    d.settings_scroll.scroll_to_item(body_child_for(d.settings_focus, rows, sync_focus_targets(d).size(),
                                                    libraries_focus_targets(d).size()),
                                     ui::ScrollStrategy::Top);
    focus_input(cx, d.library_name_input);
    cx.notify();
}

// Sets only the position and the scroll; opening the modal, window focus and the redraw are left
// to the caller.
void focus_sync_section(Desktop& d) {
    const std::size_t rows = sync_focus_offset(d);
    d.settings_focus = rows;
    d.settings_scroll.scroll_to_item(rows + 1);
}

// Three exclusive states: a token, a running browser sign-in, or neither. In the last, the list
// grows from 3 targets to 6 with one part open and 9 with both, so later positions shift when a
// part is toggled.
std::vector<SyncFocus> sync_focus_targets(const Desktop& d) {
    using F = SyncFocus;
    if (d.sync_status.has_token) return {F::ManageAccount, F::SyncNow, F::TurnOff};
    if (d.browser_sign_in) return {F::ReopenSignIn, F::CancelSignIn};
    std::vector<F> out{F::TurnOn, F::TogglePaste};
    if (d.sync_paste_open) out.insert(out.end(), {F::DeviceIdInput, F::DeviceTokenInput, F::Connect});
    out.push_back(F::ToggleAdvanced);
    if (d.sync_advanced_open) out.insert(out.end(), {F::ServerInput, F::SignInCodeInput, F::SignIn});
    return out;
}

// Three fixed targets, three per library and one per server-only entry: two libraries and one
// server-only entry give 10. NameInput must stay first, as open_new_library and
// point_settings_focus_at_input compute its position from that.
std::vector<LibrariesTarget> libraries_focus_targets(const Desktop& d) {
    using K = LibrariesTarget::Kind;
    std::vector<LibrariesTarget> out{{K::NameInput, {}}, {K::NewLibrary, {}}, {K::ApplyRename, {}}};
    for (const auto& library : d.registry.libraries) {
        for (const K kind : {K::Switch, K::Rename, K::Remove}) out.push_back({kind, library.id});
    }
    for (const auto& server : d.registry.server_only) out.push_back({K::Open, server.id});
    return out;
}

void point_settings_focus_at_row(Desktop& d, std::size_t row, DesktopCx& cx) {
    if (!d.settings_open || row >= sync_focus_offset(d) || d.settings_focus == row) return;
    d.settings_focus = row;
    cx.notify();
}

// The input is recognised by address, so the caller must pass the Desktop's own member; a copy
// matches nothing.
void point_settings_focus_at_input(Desktop& d, const InputView& input, DesktopCx& cx) {
    if (!d.settings_open) return;
    const std::size_t rows = sync_focus_offset(d);
    const auto sync = sync_focus_targets(d);
    std::optional<std::size_t> at;
    if (&input == &d.library_name_input) {
        at = rows + sync.size(); // the Libraries section's first target
    } else {
        std::optional<SyncFocus> code;
        if (&input == &d.device_id_input) code = SyncFocus::DeviceIdInput;
        else if (&input == &d.device_token_input) code = SyncFocus::DeviceTokenInput;
        else if (&input == &d.sync_server_input) code = SyncFocus::ServerInput;
        else if (&input == &d.sign_in_code_input) code = SyncFocus::SignInCodeInput;
        if (!code) return;
        // A field whose part is closed is not in the list, and the position then stays unchanged.
        if (auto it = std::find(sync.begin(), sync.end(), *code); it != sync.end())
            at = rows + static_cast<std::size_t>(it - sync.begin());
    }
    if (!at || d.settings_focus == *at) return;
    d.settings_focus = *at;
    cx.notify();
}

void move_settings_focus(Desktop& d, bool downward, DesktopCx& cx) {
    const std::size_t rows = sync_focus_offset(d);
    const std::size_t sync = sync_focus_targets(d).size();
    const std::size_t libraries = libraries_focus_targets(d).size();
    const std::size_t last = rows + sync + libraries;
    std::size_t& p = d.settings_focus;
    // The footer is position last, so the range includes it. Moving down also pulls back a
    // position left beyond the end by a list that shrank.
    p = downward ? std::min(p + 1, last) : (p == 0 ? 0 : p - 1);
    d.settings_scroll.scroll_to_item(body_child_for(p, rows, sync, libraries));
    focus_for_position(d, cx);
    cx.notify();
}

void step_global_setting(Desktop& d, bool next, DesktopCx& cx) {
    std::vector<SettingsRow> rows = global_settings_rows(d);
    if (d.settings_focus >= rows.size()) return;
    run_step(std::move(rows), d.settings_focus, next, d, cx);
}

void step_show_setting(Desktop& d, bool next, DesktopCx& cx) {
    if (!d.active_source) return;
    // Read afresh because the chosen action saves the whole record; a failed read is reported and
    // nothing is stepped.
    auto settings = store::subscription_settings(d.store, *d.active_source);
    if (!settings) {
        push_error(d, "Read show settings", settings.error());
        cx.notify();
        return;
    }
    run_step(show_settings_rows(*d.active_source, *settings, d.level_speech), d.show_settings_focus, next, d, cx);
}

} // namespace desktop
