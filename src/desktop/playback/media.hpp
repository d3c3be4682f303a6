#pragma once

// The audio worker's state as the root view sees it, the system media controls' actions, and
// the now-playing state published for the media-controls thread.

#include "desktop/desktop.hpp"

namespace desktop {

// What a poll of the audio worker found: whether the snapshot changed at all, and whether the
// change is one the window shows.
struct AudioPoll {
    bool changed = false;
    bool shown = false;
};

// Copies the audio worker's snapshot into d.audio and reacts to a change of the loaded episode,
// its loading or its duration, and to a pause or an end, by reading the lists again.
// The worker publishes a new position several times a second; the window shows it as a clock
// in whole seconds, a seek bar in whole pixels and the chapter and transcript paragraph it falls
// in, so a position that moves within those is a change, but not a shown one.
AudioPoll poll_audio_state(Desktop& d, DesktopCx& cx);
// Whether the window would show `before` and `after` differently: every field but the position
// and the sleep timer's countdown compared as it is, the position by its second, its seek-bar
// pixel (of the bar last laid out) and its chapter and transcript paragraph, the countdown by
// the whole seconds its label shows.
bool shown_differently(const Desktop& d, const player::AudioSnapshot& before, const player::AudioSnapshot& after);
// Drains media_actions and applies each; true when any arrived.
bool apply_media_actions(Desktop& d, DesktopCx& cx);
// Replaces the shared MediaState with the state of this poll.
void publish_media_state(Desktop& d);

} // namespace desktop
