#pragma once

// Signing in with a code from the Sync section's advanced form.

#include "desktop/desktop.hpp"

#include <string>

namespace desktop {

// Empties the code box at once, checks the server address and the code, then starts the
// sign-in job; a bad address or an empty code is said under the form.
void sign_in_with_code(Desktop& d, DesktopCx& cx);

} // namespace desktop
