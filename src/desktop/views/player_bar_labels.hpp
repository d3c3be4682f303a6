#pragma once

// The texts of the player bar, worked out from the audio worker's snapshot: the state line under
// the title, the sleep-timer button's label and the speed button's label.

#include "core/services/chapters.hpp"
#include "player/snapshot.hpp"
#include "ui/display_text.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::views {

// A drawn line shows at most display_line_limit characters of four bytes at most: the most of
// an outside text (a chapter's or a show's title of megabytes) that a line of the bar takes.
inline constexpr std::size_t state_line_bytes = 4 * ui::display_line_limit;

// "Playing", "Paused", "Loading…" or "Finished" with the current chapter's title, else the show's
// title, then the name of the library the worker plays from when that is not the one in view. A
// playback failure stands in for the state. `show_title` is absent when the episode is not in
// the library in view; `other_library` when the worker plays from the library in view. The line
// holds at most state_line_bytes, whatever the lengths of the texts it is made of.
std::string player_state_line(const player::AudioSnapshot& audio, const std::vector<chapters::Chapter>& chapters,
                              std::optional<std::string_view> show_title, std::optional<std::string_view> other_library);

// "Sleep timer", "Sleep timer: 12:05" (the time left, rounded up to whole seconds, minutes not
// limited to 59) or "Sleep timer: End of episode".
std::string sleep_timer_button_label(const player::SleepTimerState& timer);

// The narrow window's form of that label: "Sleep timer", "Sleep 12:05", "Sleep: episode" or
// "Sleep: chapter".
std::string sleep_timer_short_label(const player::SleepTimerState& timer);

// "1×", "1.25×", "0.75×": the speed in its shortest decimal form.
std::string speed_label(double speed);

} // namespace desktop::views
