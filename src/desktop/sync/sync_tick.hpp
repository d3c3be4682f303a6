#pragma once

// The sync tick, run by every poll after the other channels: connection results, sync results,
// and the schedule of the next sync run.

#include "desktop/desktop.hpp"

#include <optional>

namespace desktop {

// True when it applied a message or started a run.
bool poll_sync(Desktop& d, DesktopCx& cx);

// What the schedule looks at.
struct SyncScheduleState {
    bool can_sync = false;   // the open library, or another library of the registry, has a device token
    bool running = false;    // a run is working
    bool hold = false;       // the last run failed in a way that needs the user
    bool playing = false;    // an episode plays (not paused, not ended)
    bool gate_fired = false; // the audio worker waits for synced state
    std::optional<Instant> retry_at;
    std::optional<Instant> started_at;
    std::optional<Instant> change_at;
};
enum class SyncSchedule { Wait, Start };

// The first run at once, then 3 s after a local change, or 30 s (playing) or 60 s after the last
// start; at once when the audio worker waits. A failure's retry time is a floor under all of
// these, and a hold stops them until the user acts.
SyncSchedule sync_schedule(const SyncScheduleState& state, Instant now);

} // namespace desktop
