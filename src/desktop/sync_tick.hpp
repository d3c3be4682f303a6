#pragma once

// The sync tick, run by every poll after the other channels: connection results, sync results,
// and the schedule of the next sync run.

#include "desktop/desktop.hpp"

namespace desktop {

// True when it applied a message or started a run.
bool poll_sync(Desktop& d, DesktopCx& cx);

} // namespace desktop
