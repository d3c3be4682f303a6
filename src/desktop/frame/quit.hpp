#pragma once

// The end of the root view. At quit the host runs the quit hooks and waits for them a bounded
// time, then releases the root view (an exit hook), then ends the process with quick_exit, so
// that no detached worker runs under static destructors. In that order:
//
// 1. on_quit, the quit hook: the final playback report (report_playback_at_quit, handoff.hpp).
//    The report thread takes the PlayerHandle and a copy of library_lock; it releases the player
//    (which shuts the audio worker down) before its lock copy, so the library stays locked until
//    the worker's last write. Its pause, shutdown and post share one budget that the host's quit
//    wait covers.
// 2. ~Desktop: the window's registry changes that no job has written yet (after the one that
//    writes now, if any), the report again if the quit hook did not run (nothing when it did), the
//    handoff worker (not joined), the audio worker (shut_down_audio_worker), the media-controls
//    thread (stopped and joined), the window's database connections, and last the library lock.

#include "desktop/desktop.hpp"

#include <future>

namespace desktop {

// The quit hook: starts the final playback report and gives the host a completion that
// finishes when the report thread has ended; a finished one when the root view is gone or there
// is nothing to report.
std::future<void> on_quit(WeakDesktop root);

// Shuts the audio worker down and waits for it a bounded time (PlayerHandle::shutdown_wait).
// A worker that is still busy then may still write its last position: the library then stays
// locked until the process ends, whatever happens to d.library_lock afterwards. Anything that
// releases or replaces the library lock while a player runs calls this first.
void shut_down_audio_worker(Desktop& d);

} // namespace desktop
