#pragma once

// The Sync section's actions from the root view: connecting through the browser, the account
// page, and turning sync on and off (library_actions.hpp has the paste form's).

#include "desktop/desktop.hpp"

namespace desktop {

void start_browser_sign_in(Desktop& d, DesktopCx& cx);
void cancel_browser_sign_in(Desktop& d, DesktopCx& cx);
void open_account_page(Desktop& d, DesktopCx& cx);
void turn_on_sync(Desktop& d, DesktopCx& cx);
// Turns sync off and the playback gate with it.
void turn_off_sync(Desktop& d, DesktopCx& cx);

} // namespace desktop
