#pragma once

// The root view's keys: the key-down listener of the window's root element (what the focused
// text input did not consume) and the command dispatch, the one place where a command of the
// shortcut table becomes an operation. Open overlays take the keys first.

#include "desktop/desktop.hpp"
#include "desktop/shell/commands.hpp"
#include "ui/input.hpp"

namespace desktop {

// Returns whether the key was handled (the caller then stops its propagation).
bool on_key_down(Desktop& d, const ui::KeyDownEvent& event, DesktopCx& cx);
// Runs the command as the open overlay (the settings modal, the per-show settings, the about
// box, the shortcuts overlay) or else the main table says; a command the stage does not list
// does nothing.
void dispatch_command(Desktop& d, commands::CommandId command, DesktopCx& cx);
// Enter on the focused position of the settings modal.
void activate_settings_focus(Desktop& d, DesktopCx& cx);

} // namespace desktop
