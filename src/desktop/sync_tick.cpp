#include "desktop/sync_tick.hpp"

namespace desktop {

// Filled in later: connection and sync results and the schedule; this only drains.
bool poll_sync(Desktop& d, DesktopCx&) {
    bool changed = false;
    while (auto result = d.connect_channel.try_recv()) {
        d.connect_pending = false;
        changed = true;
    }
    while (auto result = d.sync_channel.try_recv()) {
        d.sync_running = false;
        changed = true;
    }
    return changed;
}

} // namespace desktop
