#pragma once

// The global settings modal from the root view: opening it, the keyboard focus over its
// positions (settings rows, then the Sync section's controls, then the Libraries section's,
// then the footer link), stepping the focused row's choice, and the per-show settings panel's
// step.

#include "desktop/desktop.hpp"
#include "desktop/settings/settings_rows.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace desktop {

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

// The palette's "New library…": the modal opens with its Libraries section scrolled to the top
// of the body and the keys in the library name field, so that a name typed and Enter create the
// library. A rename or a removal left waiting is given up, with the text it put in the field,
// so that Enter creates rather than renames or removes.
void open_new_library(Desktop& d, DesktopCx& cx);

// The Sync section's controls for its state (on: account, sync now, turn off; waiting: open
// again, cancel; off: turn on, the paste toggle with its form when open, the advanced toggle with
// its form when open), and the Libraries section's (name input, new, rename; per local library
// switch, rename, remove; per account-only library open).
std::vector<SyncFocus> sync_focus_targets(const Desktop& d);
std::vector<LibrariesTarget> libraries_focus_targets(const Desktop& d);
// The position of the Sync section's first control: the number of global rows.
std::size_t sync_focus_offset(const Desktop& d);
// Puts the focus on the Sync section's first control and scrolls the body to it.
void focus_sync_section(Desktop& d);
// With the modal open, puts the focus position and the keys in the library name field and
// brings it into view: a Rename or a first Remove, by key or by click, waits for a name typed
// there and Enter.
void focus_library_name_input(Desktop& d, DesktopCx& cx);
// Scrolls the body, at its next layout, so that the control at the focus position shows whole,
// clear of the cues over the body's edges, with its line and its section as far as they fit.
void reveal_settings_focus(Desktop& d);

// A press of the pointer on a global row or on one of the modal's text inputs puts the focus
// position there, so that the keys go on from where the pointer was (Tab from the library name
// goes on to "New library", not back to the first row).
void point_settings_focus_at_row(Desktop& d, std::size_t row, DesktopCx& cx);
void point_settings_focus_at_input(Desktop& d, const InputView& input, DesktopCx& cx);

// One position up or down over every focus position of the modal.
void move_settings_focus(Desktop& d, bool downward, DesktopCx& cx);
// The focused row of the global settings, or of the per-show settings panel, to its previous
// or next choice, applied at once.
void step_global_setting(Desktop& d, bool next, DesktopCx& cx);
void step_show_setting(Desktop& d, bool next, DesktopCx& cx);

} // namespace desktop
