/*
 * Keeps one number, d.settings_focus, as the keyboard position in the settings modal, counting
 * through the global rows, the Sync controls, the Libraries controls and last the About line. The
 * length of each stretch is worked out again from the current state on every call, so a position
 * has a meaning only together with that state. A move sets the position, scrolls its control into
 * view and hands the keys to a text input or the root view. Stepping a choice builds the rows
 * afresh and runs the neighbouring choice's action.
 */
#include "desktop/settings/settings_modal.hpp"

#include "desktop/frame/status_line.hpp"
#include "desktop/sync/library_actions.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "ui/window.hpp"

#include <algorithm>

namespace desktop {

void open_global_settings(Desktop& d, DesktopCx& cx) {
    d.settings_open = true;
    refresh_sync_summary(d);
    if (d.sync_status.has_token && !d.pairing_running) {
        // An empty list of libraries counts as bound too, since all_of over nothing is true.
        d.libraries_bound = std::all_of(d.registry.libraries.begin(), d.registry.libraries.end(),
                                        [](const libraries::LibraryEntry& e) { return e.server_library_id.has_value(); });
        start_library_pairing(d, cx);
    }
    d.settings_focus = 0;
    d.settings_scroll.scroll_to_top();
    // Position 0 is a settings row and not a text input, so the keys belong to the root view.
    if (auto* window = cx.app().window()) window->focus(d.focus);
    cx.notify();
}

namespace {

// The body's children: one per global row, then a separator, the Sync section, a separator, the
// Libraries section, a separator and the About line.
constexpr std::size_t libraries_child_after_rows = 3;
// With seven rows, children 7 to 11 are separator, Sync, separator, Libraries and separator, which
// makes About child 12. These offsets count children of the scrolled body; focus positions differ,
// since they number every control inside the two sections.
constexpr std::size_t about_child_after_rows = 5;

// The element of a Sync control, and the line that shows its focus bar where it has one.
std::vector<std::string> sync_control_elements(SyncFocus code) {
    switch (code) {
    case SyncFocus::TurnOn: return {"sync-turn-on", "sync-turn-on-line"};
    case SyncFocus::TogglePaste: return {"sync-paste-toggle"};
    case SyncFocus::DeviceIdInput: return {"sync-paste-device-wrap", "sync-paste-device-line"};
    case SyncFocus::DeviceTokenInput: return {"sync-paste-wrap", "sync-paste-line"};
    case SyncFocus::Connect: return {"sync-paste-connect", "sync-paste-line"};
    case SyncFocus::ToggleAdvanced: return {"sync-advanced-toggle"};
    case SyncFocus::ReopenSignIn: return {"sync-open-again"};
    case SyncFocus::CancelSignIn: return {"sync-cancel-connect"};
    case SyncFocus::ManageAccount: return {"sync-manage-account"};
    case SyncFocus::ServerInput: return {"sync-server-input-wrap", "sync-server-input-line"};
    case SyncFocus::SignInCodeInput: return {"sync-code-input-wrap", "sync-code-input-line"};
    case SyncFocus::SignIn: return {"sync-sign-in-button"};
    case SyncFocus::SyncNow: return {"sync-now-button"};
    case SyncFocus::TurnOff: return {"sync-turn-off"};
    }
    return {};
}

// The element of a Libraries control and what holds it: the heading with the name line, a
// library's line with its summary, an account library's line.
std::vector<std::string> library_control_elements(const LibrariesTarget& target) {
    using K = LibrariesTarget::Kind;
    const std::string& id = target.library_id;
    switch (target.kind) {
    case K::NameInput: return {"library-name-wrap", "libraries-head"};
    case K::NewLibrary: return {"library-create", "libraries-head"};
    case K::ApplyRename: return {"library-rename-apply", "libraries-head"};
    case K::Switch: return {"library-switch-" + id, "library-entry-" + id};
    case K::Rename: return {"library-rename-" + id, "library-entry-" + id};
    case K::Remove: return {"library-remove-" + id, "library-entry-" + id};
    case K::Open: return {"library-open-" + id, "library-server-entry-" + id};
    }
    return {};
}

// Does nothing without a window or while the input has not been created, so the keys then stay
// where they were.
void focus_input(DesktopCx& cx, const InputView& input) {
    if (auto* window = cx.app().window(); window && input) window->focus(input.read().focus_handle);
}

// Finds the stretch that the position falls in by subtracting the lengths before it. Only text
// inputs take the keys themselves; for every other control the switch breaks out and the root view
// gets them at the end.
void focus_for_position(Desktop& d, DesktopCx& cx) {
    const std::size_t rows = sync_focus_offset(d);
    const auto sync = sync_focus_targets(d);
    const auto libraries = libraries_focus_targets(d);
    const std::size_t p = d.settings_focus;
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
    if (auto* window = cx.app().window()) window->focus(d.focus);
}

// Runs the chosen choice's action after the rows that held it are gone.
void run_step(std::vector<SettingsRow> rows, std::size_t row, bool right, Desktop& d, DesktopCx& cx) {
    if (row >= rows.size()) return;
    // Empty when the selection already stands at that end of the row, so holding the key there
    // writes nothing.
    auto chosen = stepped_choice(rows[row].choices, right);
    if (!chosen) return;
    // This copy shares ownership of the function, so it outlives the clear below; a reference into
    // the rows would dangle.
    SettingCallback action = rows[row].choices[*chosen].on_select;
    rows.clear();
    (*action)(d, cx);
    cx.notify();
}

} // namespace

// Counted from the rows themselves, so the start of the Sync section follows when a row is added
// or removed. With seven rows the first Sync control is position 7.
std::size_t sync_focus_offset(const Desktop& d) { return global_settings_rows(d).size(); }

void open_new_library(Desktop& d, DesktopCx& cx) {
    // Has to come first: it resets the position, the scroll and the keyboard focus, all of which
    // the steps below set again for the name field.
    open_global_settings(d, cx);
    // The field is emptied only when a rename or removal was pending; a name typed for a new
    // library is kept.
    if (d.renaming_library || d.removing_library) {
        d.renaming_library.reset();
        d.removing_library.reset();
        if (d.library_name_input) text_input::set_text(d.library_name_input, "");
    }
    const std::size_t rows = sync_focus_offset(d);
    d.settings_focus = rows + sync_focus_targets(d).size(); // the name field, the section's first target
    // Its top, not the least scroll: a section taller than the body would otherwise show its end
    // and leave the name field above the fold.
    d.settings_scroll.scroll_to_item(rows + libraries_child_after_rows, ui::ScrollStrategy::Top);
    focus_input(cx, d.library_name_input);
    cx.notify();
}

// Sets the position and the scroll only. It neither moves the keyboard focus nor notifies, so both
// stay with the caller.
void focus_sync_section(Desktop& d) {
    d.settings_focus = sync_focus_offset(d);
    reveal_settings_focus(d);
}

void focus_library_name_input(Desktop& d, DesktopCx& cx) {
    if (!d.settings_open) return;
    // With seven rows and a Sync section that is off with both forms folded (three controls), this
    // is position 10.
    d.settings_focus = sync_focus_offset(d) + sync_focus_targets(d).size(); // the Libraries section's first target
    reveal_settings_focus(d);
    focus_input(cx, d.library_name_input);
    cx.notify();
}

void reveal_settings_focus(Desktop& d) {
    const std::size_t rows = sync_focus_offset(d);
    const auto sync = sync_focus_targets(d);
    const auto libraries = libraries_focus_targets(d);
    const std::size_t p = d.settings_focus;
    // A section is not shown whole by the least scroll when it is taller than the body: that
    // would show its end, with the focused control perhaps above it. The control is shown first,
    // then what holds it as far as that fits.
    std::vector<std::string> elements;
    // A global row is one child of the body, so here the focus position and the child index are
    // the same number.
    if (p < rows) {
        d.settings_scroll.scroll_to_item(p);
        return;
    }
    if (p < rows + sync.size()) {
        elements = sync_control_elements(sync[p - rows]);
        elements.emplace_back("sync-section");
    } else if (p < rows + sync.size() + libraries.size()) {
        elements = library_control_elements(libraries[p - rows - sync.size()]);
        elements.emplace_back("libraries-section");
    } else {
        // The one position left after the last Libraries target is the About line.
        d.settings_scroll.scroll_to_item(rows + about_child_after_rows);
        return;
    }
    d.settings_scroll.scroll_into_view(std::move(elements));
}

std::vector<SyncFocus> sync_focus_targets(const Desktop& d) {
    using F = SyncFocus;
    // The order of these tests decides the state: a token wins over a browser sign-in still marked
    // as waiting. No state gives an empty list, so the section's first position always exists.
    if (d.sync_status.has_token) return {F::ManageAccount, F::SyncNow, F::TurnOff};
    if (d.browser_sign_in) return {F::ReopenSignIn, F::CancelSignIn};
    // The order here is the order the keys move in. Opening a form adds three targets in the
    // middle, so the list grows from three to six, or to nine with both forms open, and every
    // position after the form shifts.
    std::vector<F> out{F::TurnOn, F::TogglePaste};
    if (d.sync_paste_open) out.insert(out.end(), {F::DeviceIdInput, F::DeviceTokenInput, F::Connect});
    out.push_back(F::ToggleAdvanced);
    if (d.sync_advanced_open) out.insert(out.end(), {F::ServerInput, F::SignInCodeInput, F::SignIn});
    return out;
}

std::vector<LibrariesTarget> libraries_focus_targets(const Desktop& d) {
    using K = LibrariesTarget::Kind;
    // The name field must stay first, because several functions here take the start of this
    // section as its position. Two local libraries and one account library give 3 + 6 + 1 = 10
    // targets.
    std::vector<LibrariesTarget> out{{K::NameInput, {}}, {K::NewLibrary, {}}, {K::ApplyRename, {}}};
    for (const auto& library : d.registry.libraries) {
        for (const K kind : {K::Switch, K::Rename, K::Remove}) out.push_back({kind, library.id});
    }
    for (const auto& server : d.registry.server_only) out.push_back({K::Open, server.id});
    return out;
}

void point_settings_focus_at_row(Desktop& d, std::size_t row, DesktopCx& cx) {
    // A press on the row that already has the focus causes no redraw.
    if (!d.settings_open || row >= sync_focus_offset(d) || d.settings_focus == row) return;
    d.settings_focus = row;
    cx.notify();
}

void point_settings_focus_at_input(Desktop& d, const InputView& input, DesktopCx& cx) {
    if (!d.settings_open) return;
    const std::size_t rows = sync_focus_offset(d);
    const auto sync = sync_focus_targets(d);
    std::optional<std::size_t> at;
    // Inputs are told apart by address, so the caller must pass the Desktop's own member and not a
    // copy of it.
    if (&input == &d.library_name_input) {
        at = rows + sync.size(); // the Libraries section's first target
    } else {
        std::optional<SyncFocus> code;
        if (&input == &d.device_id_input) code = SyncFocus::DeviceIdInput;
        else if (&input == &d.device_token_input) code = SyncFocus::DeviceTokenInput;
        else if (&input == &d.sync_server_input) code = SyncFocus::ServerInput;
        else if (&input == &d.sign_in_code_input) code = SyncFocus::SignInCodeInput;
        if (!code) return;
        // An input whose form is not among the current targets is not found, and the position
        // stays as it was. With seven rows and the paste form open, the token field is target 3,
        // so position 10.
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
    // The About line's position, which is itself reachable; hence no minus one.
    const std::size_t last = rows + sync + libraries;
    std::size_t& p = d.settings_focus;
    // Stops at both ends instead of wrapping. The test for 0 keeps the unsigned value from
    // underflowing.
    p = downward ? std::min(p + 1, last) : (p == 0 ? 0 : p - 1);
    reveal_settings_focus(d);
    focus_for_position(d, cx);
    cx.notify();
}

void step_global_setting(Desktop& d, bool next, DesktopCx& cx) {
    std::vector<SettingsRow> rows = global_settings_rows(d);
    // On a Sync or Libraries control, or on the About line, there is no choice to step.
    if (d.settings_focus >= rows.size()) return;
    run_step(std::move(rows), d.settings_focus, next, d, cx);
}

void step_show_setting(Desktop& d, bool next, DesktopCx& cx) {
    if (!d.active_source) return;
    // Read from the store at each step, so the record that the choice saves starts from the show's
    // stored overrides.
    auto settings = store::subscription_settings(d.store, *d.active_source);
    if (!settings) {
        push_error(d, "Read show settings", settings.error());
        cx.notify();
        return;
    }
    // The panel has its own focus index, separate from the modal's; run_step ignores it when it
    // lies past the last row.
    run_step(show_settings_rows(*d.active_source, *settings, d.level_speech), d.show_settings_focus, next, d, cx);
}

} // namespace desktop
