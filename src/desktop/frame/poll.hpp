#pragma once

// The poll: every 200 ms the UI thread drains every worker channel without blocking and applies
// what arrived, runs the periodic checks, the sync tick and the handoff step, publishes the
// media state and, when anything changed, redraws. Workers never push into the UI thread.

#include "desktop/desktop.hpp"

#include <chrono>

namespace desktop {

inline constexpr std::chrono::milliseconds poll_period{200};
// The automatic refresh of all libraries comes this long after the last one (or start-up).
inline constexpr std::chrono::seconds full_refresh_interval{1800};

// Schedules the next poll on the app's executor, 200 ms from now; after each poll the next one
// is scheduled again, so polls never overlap. The loop ends quietly at the first tick after the
// root view or the window is gone.
void start_poll_loop(WeakDesktop root, ui::App& app);

// One poll.
void poll_workers(Desktop& d, DesktopCx& cx);

} // namespace desktop
