#pragma once

// Signing in with a code from the Sync section's advanced form.

#include "desktop/desktop.hpp"

namespace desktop {

void sign_in_with_code(Desktop& d, DesktopCx& cx);

} // namespace desktop
