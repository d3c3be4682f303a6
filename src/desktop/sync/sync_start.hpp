#pragma once

// Starting a sync run and its guards.

#include "desktop/desktop.hpp"

namespace desktop {

// Does nothing while a run works or when no library has a device token; else marks the gate
// pending and starts the run's thread.
void start_sync(Desktop& d, DesktopCx& cx);

} // namespace desktop
