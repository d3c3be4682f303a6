#pragma once

// The writes of the detail header's buttons that go straight to the library: marking the
// selected episode played or unplayed, making it current or archiving it, removing its
// download. Each writes, reloads the lists and, after both succeeded, notes the change for the
// next sync pass; a failure is added to the status error as "Update library: …".

#include "desktop/desktop.hpp"

namespace desktop {

// `played`, `current`: the value to write (the opposite of what the button showed).
void set_selected_played(Desktop& d, bool played, DesktopCx& cx);
void set_selected_current(Desktop& d, bool current, DesktopCx& cx);
void remove_selected_download(Desktop& d, DesktopCx& cx);

} // namespace desktop
