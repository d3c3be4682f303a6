#pragma once

// The root view's playback operations: speed steps, seeking, playing an episode (from its stored
// position or from a chosen one), pause and resume, the skips, downloading what plays, and Enter
// on whatever is selected in the focused pane.

#include "desktop/desktop.hpp"

#include <cstdint>
#include <string_view>

namespace desktop {

// The speed steps 1, 1.25, 1.5 and 2, wrapping; what step_speed picks after `speed`.
double next_speed_step(double speed, bool faster);
void step_speed(Desktop& d, bool faster, DesktopCx& cx);

// The audio worker belongs to one library: a worker started for another one stops (saving its
// position) and a fresh one starts for the open library. Nothing when it is the open library's.
void restart_worker_for_open_library(Desktop& d);
// Seeks the loaded episode (clamped to its length); an episode that ended plays again from
// there. Nothing while its length is unknown.
void seek_to(Desktop& d, std::int64_t position_ms, DesktopCx& cx);
// Whether the episode is the one in the player and has not ended.
bool episode_in_player(const Desktop& d, std::string_view episode_id);
// Plays the episode from its stored position: claims playback from another device that plays,
// restarts the audio worker when it serves another library, starts a sync pass when the gate
// holds playback, then sends Play. Failures replace the error with "Start playback: …".
void play_episode(Desktop& d, std::string_view episode_id, DesktopCx& cx);
// The same from a chosen position (a chapter, a cue, a time in the notes); the playing,
// unfinished episode only seeks there.
void play_from_position(Desktop& d, std::string_view episode_id, std::int64_t position_ms, DesktopCx& cx);
// The detail pane's main button and Enter on an episode: the episode in the player (not ended)
// pauses or resumes where it stands; any other is played as by play_episode.
void play_or_pause_episode(Desktop& d, std::string_view episode_id, DesktopCx& cx);
// Pauses or resumes; with nothing loaded (or the loaded episode ended) plays the newest
// episode in progress, else the head of the queue, else the ended episode again.
void toggle_pause(Desktop& d, DesktopCx& cx);
// 15 s back and 30 s forward within the loaded episode.
void skip_back(Desktop& d, DesktopCx& cx);
void skip_forward(Desktop& d, DesktopCx& cx);
void download_playing_episode(Desktop& d, DesktopCx& cx);
// Enter: acts on the selected row of the focused pane.
void play_or_open_selected(Desktop& d, DesktopCx& cx);

} // namespace desktop
