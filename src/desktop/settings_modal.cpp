#include "desktop/settings_modal.hpp"

#include "desktop/library_actions.hpp"
#include "ui/window.hpp"

#include <algorithm>

namespace desktop {

void open_global_settings(Desktop& d, DesktopCx& cx) {
    d.settings_open = true;
    refresh_sync_summary(d);
    if (d.sync_status.has_token && !d.pairing_running) {
        d.libraries_bound = std::all_of(d.registry.libraries.begin(), d.registry.libraries.end(),
                                        [](const libraries::LibraryEntry& e) { return e.server_library_id.has_value(); });
        start_library_pairing(d, cx);
    }
    d.settings_focus = 0;
    d.settings_scroll.scroll_to_top();
    if (auto* window = cx.app().window()) window->focus(d.focus);
    cx.notify();
}

// Filled in later: the rows of the modal.
std::vector<GlobalSettingsRow> global_settings_rows(const Desktop&) { return {}; }

// Filled in later.
std::vector<SyncFocus> sync_focus_targets(const Desktop&) { return {}; }

// Filled in later.
std::vector<LibrariesTarget> libraries_focus_targets(const Desktop&) { return {}; }

// Filled in later.
void move_settings_focus(Desktop&, bool, DesktopCx&) {}

// Filled in later.
void step_global_setting(Desktop&, bool, DesktopCx&) {}

// Filled in later.
void step_show_setting(Desktop&, bool, DesktopCx&) {}

// Filled in later.
void set_level_speech(Desktop&, bool, DesktopCx&) {}

} // namespace desktop
