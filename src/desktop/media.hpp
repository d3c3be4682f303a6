#pragma once

// The audio worker's state as the root view sees it, the system media controls' actions, and
// the now-playing state published for the media-controls thread.

#include "desktop/desktop.hpp"

namespace desktop {

// Copies the audio worker's snapshot into d.audio and reacts to a change of the loaded episode;
// true when the copy changed.
bool poll_audio_state(Desktop& d, DesktopCx& cx);
// Drains media_actions and applies each; true when any arrived.
bool apply_media_actions(Desktop& d, DesktopCx& cx);
// Replaces the shared MediaState with the state of this poll.
void publish_media_state(Desktop& d);

} // namespace desktop
