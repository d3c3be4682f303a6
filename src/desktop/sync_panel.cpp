#include "desktop/sync_panel.hpp"

namespace desktop {

// Filled in later: the browser sign-in.
void start_browser_sign_in(Desktop&, DesktopCx&) {}

// Filled in later.
void cancel_browser_sign_in(Desktop&, DesktopCx&) {}

// Filled in later.
void open_account_page(Desktop&, DesktopCx&) {}

// Filled in later.
void turn_on_sync(Desktop&, DesktopCx&) {}

// Filled in later.
void turn_off_sync(Desktop&, DesktopCx&) {}

} // namespace desktop
