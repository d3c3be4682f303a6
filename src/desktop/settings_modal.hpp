#pragma once

// The global settings modal from the root view: opening it, the keyboard focus over its
// positions (settings rows, then the Sync section's controls, then the Libraries section's,
// then the footer link), stepping the focused row's choice, and the per-show settings panel's
// step.

#include "desktop/desktop.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace desktop {

// One row of the global settings, in display order.
struct GlobalSettingsRow {
    std::string id;
    std::string label;
};

// The Sync section's focus codes as shown now.
enum class SyncFocus : std::uint8_t {
    TurnOn = 0,
    TogglePaste = 1,
    DeviceIdInput = 2,
    DeviceTokenInput = 3,
    Connect = 4,
    ToggleAdvanced = 5,
    ReopenSignIn = 6,
    CancelSignIn = 7,
    ManageAccount = 9,
    ServerInput = 10,
    SignInCodeInput = 11,
    SignIn = 12,
    SyncNow = 13,
    TurnOff = 14,
};

// One focus target of the Libraries section.
struct LibrariesTarget {
    enum class Kind : std::uint8_t { NameInput, NewLibrary, ApplyRename, Switch, Rename, Remove, Open };
    Kind kind = Kind::NameInput;
    std::string library_id; // Switch, Rename, Remove, Open
    friend bool operator==(const LibrariesTarget&, const LibrariesTarget&) = default;
};

// Opens the modal on its first row: refreshes the sync summary, starts the library pairing
// when the library has a device token and none runs, and gives the keyboard to the root view.
void open_global_settings(Desktop& d, DesktopCx& cx);

std::vector<GlobalSettingsRow> global_settings_rows(const Desktop& d);
std::vector<SyncFocus> sync_focus_targets(const Desktop& d);
std::vector<LibrariesTarget> libraries_focus_targets(const Desktop& d);

// One position up or down over every focus position of the modal.
void move_settings_focus(Desktop& d, bool downward, DesktopCx& cx);
// The focused row of the global settings, or of the per-show settings panel, to its previous
// or next choice, applied at once.
void step_global_setting(Desktop& d, bool next, DesktopCx& cx);
void step_show_setting(Desktop& d, bool next, DesktopCx& cx);
// Stores the global speech levelling choice, says so, and has the player apply it.
void set_level_speech(Desktop& d, bool on, DesktopCx& cx);

} // namespace desktop
