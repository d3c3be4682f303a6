#pragma once

// Running the application on the start-up values: the text input's key bindings, the main
// window with the root view, quitting when the window closes, and the orderly end: the quit
// hooks (the final playback report, waited for a bounded time), then the root view's release
// (audio worker, media controls, library lock, in that order), then the process ends.
//
// Two variables help measuring and looking at the window: ORBELWICK_SCREENSHOT names a PNG file
// the first frame is saved to, and ORBELWICK_EXIT_AFTER_FIRST_FRAME (any value) closes the window
// once the first frame is drawn (after the screenshot, when both are set), as the user's close
// would.

#include "desktop/frame/deps.hpp"
#include "desktop/frame/startup.hpp"

namespace desktop {

// Does not return: the process ends with exit status 0 when the application has quit.
[[noreturn]] void run_app(StartupState state, DesktopDeps deps);

} // namespace desktop
