#pragma once

// Setting the sleep timer of the audio worker from the root view (the player bar's menu, the
// palette, the timer key).

#include "desktop/desktop.hpp"
#include "player/sleep_timer.hpp"

#include <optional>

namespace desktop {

// None switches the timer off. Without an audio worker, for a minutes count it does not offer,
// or when the command cannot be sent, "Playback: " and the reason go on the status line.
void set_sleep_timer(Desktop& d, std::optional<player::SleepTimer> timer, DesktopCx& cx);

} // namespace desktop
