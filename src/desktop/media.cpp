#include "desktop/media.hpp"

#include <mutex>

namespace desktop {

// Filled in later: reacting to a change of the loaded episode.
bool poll_audio_state(Desktop& d, DesktopCx&) {
    player::AudioSnapshot now = d.player ? player::snapshot(*d.player) : player::AudioSnapshot{};
    if (now == d.audio) return false;
    d.audio = std::move(now);
    return true;
}

// Filled in later: the actions themselves.
bool apply_media_actions(Desktop& d, DesktopCx&) {
    bool any = false;
    while (d.media_actions && d.media_actions.try_recv()) any = true;
    return any;
}

// Filled in later: the idle episode, the show title and the artwork.
void publish_media_state(Desktop& d) {
    player::MediaState state;
    state.snapshot = d.audio;
    std::lock_guard lock(d.media_state->mutex);
    d.media_state->value = std::move(state);
}

} // namespace desktop
