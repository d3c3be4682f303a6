#pragma once

// Playback handoff on the UI thread: keeping one handoff worker for the right library and
// account, applying its events each poll, reporting this device's playback as a session,
// obeying another device's pause request, "Continue here", claiming playback when it starts
// here while another device plays, and the final report at quit. Nothing here waits on the
// network: the worker (jobs/handoff_worker.hpp) does.

#include "desktop/desktop.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>

namespace desktop {

// One handoff step of the poll; true when anything changed.
bool poll_handoff(Desktop& d, DesktopCx& cx);
// True when a takeover request was sent; the caller then does not start playback itself.
bool claim_playback_for(Desktop& d, std::string_view episode_id, const std::filesystem::path& library_path, DesktopCx& cx);
// The same for the library the audio worker plays from (the open one when that is unknown).
bool claim_playback(Desktop& d, std::string_view episode_id, DesktopCx& cx);
// Takes over the playback another device reports, when there is an offer.
void continue_here(Desktop& d, DesktopCx& cx);
// Stops the handoff worker and, when there is something to report, starts the report thread,
// which takes the PlayerHandle (d.player becomes empty) and a copy of d.library_lock. It pauses
// the audio worker, reads the final position, releases the player and then the lock copy (so
// the library stays locked until the audio worker's last write), and posts the report with a
// short time-out. Returns the thread, or none when there is nothing to report; a second call
// returns none.
std::optional<std::thread> report_playback_at_quit(Desktop& d);
// The other device's playback to offer for "Continue here", or none. Reads only the root view.
const handoff::NowPlaying* handoff_offer(const Desktop& d);

// Starts, keeps or restarts the worker for the library chosen (the given one, the pending
// takeover's, the audio worker's, else the open one), or stops it when handoff is not possible
// there. True when a worker runs afterwards.
bool ensure_handoff_worker(Desktop& d, const std::optional<std::filesystem::path>& library_path);
// Hands a takeover to the worker under the next request id.
void send_takeover(Desktop& d, TakeoverTarget target, DesktopCx& cx);
// Takes the worker out and clears the handoff state; with `record_final_report` the worker
// posts the session (paused, at the snapshot's position) on its way out. Not joined.
void stop_handoff_worker(Desktop& d, const player::AudioSnapshot& snapshot, bool record_final_report);

// Whether the session's report goes out now, and the playing flag it carries: at once for a
// first report, a jump of the position and a change between playing and paused; while playing
// at most every 10 s; while paused not again, unless the last report failed (then as while
// playing).
struct ReportDecision {
    bool send = false;
    bool playing = false;
};
ReportDecision decide_report(bool reported_playing, const player::AudioSnapshot& snapshot,
                             const std::optional<player::AudioSnapshot>& last, std::optional<Instant> reported_at,
                             bool report_failed, Instant now);

} // namespace desktop
