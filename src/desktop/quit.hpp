#pragma once

// The quit hook: when the application quits while the root view still exists, it starts the
// final playback report and gives the framework a completion that finishes when the report
// thread has ended (the framework waits a bounded time for it).

#include "desktop/desktop.hpp"

#include <future>

namespace desktop {

std::future<void> on_quit(WeakDesktop root);

} // namespace desktop
