#pragma once

// Playback handoff on the UI thread: the handoff worker's events and reports, claiming playback
// when it starts here while another device plays, and the final report at quit.

#include "desktop/desktop.hpp"

#include <optional>
#include <string_view>
#include <thread>

namespace desktop {

// One handoff step of the poll; true when anything changed.
bool poll_handoff(Desktop& d, DesktopCx& cx);
// True when a takeover request was sent; the caller then does not start playback itself.
bool claim_playback_for(Desktop& d, std::string_view episode_id, const std::filesystem::path& library_path, DesktopCx& cx);
bool claim_playback(Desktop& d, std::string_view episode_id, DesktopCx& cx);
// Takes over the playback another device reports.
void continue_here(Desktop& d, DesktopCx& cx);
// Stops the handoff worker and, when there is something to report, starts the report thread,
// which takes the PlayerHandle (d.player becomes empty) and a copy of d.library_lock, posts the
// report, then releases the player and the lock copy, in that order. Returns the thread, or none
// when there is nothing to report; a second call returns none.
std::optional<std::thread> report_playback_at_quit(Desktop& d);
// The other device's playback to offer for "Continue here", or none.
const handoff::NowPlaying* handoff_offer(const Desktop& d);

} // namespace desktop
