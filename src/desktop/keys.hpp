#pragma once

// The root view's keys: the key-down listener of the window's root element (what the focused
// text input did not consume) and the command dispatch.

#include "desktop/commands.hpp"
#include "desktop/desktop.hpp"
#include "ui/input.hpp"

namespace desktop {

// Returns whether the key was handled (the caller then stops its propagation).
bool on_key_down(Desktop& d, const ui::KeyDownEvent& event, DesktopCx& cx);
void dispatch_command(Desktop& d, commands::CommandId command, DesktopCx& cx);

} // namespace desktop
