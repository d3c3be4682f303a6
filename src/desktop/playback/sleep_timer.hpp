#pragma once

// The sleep timer from the root view: setting, replacing or cancelling it (the player bar's
// menu, the palette, the timer key), the "z" key's next choice, and the sleep-timer menu of the
// player bar's button. The audio worker runs the timer and reports it in its snapshot; the
// desktop keeps no copy of its own.

#include "desktop/desktop.hpp"
#include "player/sleep_timer.hpp"

#include <optional>

namespace desktop {

// None switches the timer off. Without an audio worker, for a minutes count it does not offer,
// or when the command cannot be sent, "Playback: " and the reason go on the status line.
void set_sleep_timer(Desktop& d, std::optional<player::SleepTimer> timer, DesktopCx& cx);
// The choice after the current one (5 … 60 minutes, end of chapter when the episode has
// chapters, end of episode, off); nothing unless an unfinished episode is loaded.
void cycle_sleep_timer(Desktop& d, DesktopCx& cx);

// The timer the worker reports, none when it is off.
std::optional<player::SleepTimer> current_sleep_timer(const Desktop& d);
// Whether the loaded episode's chapters are known and not empty.
bool loaded_episode_has_chapters(const Desktop& d);

// The player bar's "sleep-timer" button: closes the sleep-timer menu when it is open; else, with
// an unfinished episode loaded, opens it at `anchor` with the first checked choice highlighted
// (its items are context_menu_items for no show). True when the menu opened or closed.
bool toggle_sleep_timer_menu(Desktop& d, ui::Point anchor, DesktopCx& cx);
bool sleep_timer_menu_open(const Desktop& d);


} // namespace desktop
