/*
 * Passes the worker's state to its readers as whole copies under a mutex, and limits playback
 * rates.
 */
#include "player/snapshot.hpp"

#include "player/media_action.hpp"

#include <cmath>
#include <utility>

namespace player {

AudioSnapshot copy_snapshot(const AudioSnapshot& snapshot) { return snapshot; }

void publish_snapshot(SharedSnapshot& shared, const AudioSnapshot& current) {
    AudioSnapshot copy = copy_snapshot(current);
    std::lock_guard lock(shared.mutex);
    // The lock is released before `copy` is destroyed, so the old value is freed outside it.
    std::swap(shared.value, copy);
}

AudioSnapshot read_snapshot(SharedSnapshot& shared) {
    std::lock_guard lock(shared.mutex);
    return copy_snapshot(shared.value);
}

double clamp_rate(double rate) {
    // NaN and infinities become normal speed.
    if (!std::isfinite(rate)) return 1.0;
    return rate < 0.5 ? 0.5 : (rate > 3.0 ? 3.0 : rate);
}

} // namespace player
