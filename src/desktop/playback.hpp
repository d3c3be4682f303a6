#pragma once

// Starting an episode from the root view.

#include "desktop/desktop.hpp"

#include <string>

namespace desktop {

// Plays the episode of the library; failures go to the status line as "Start playback: …".
void play_episode(Desktop& d, const std::string& episode_id, DesktopCx& cx);

} // namespace desktop
