#pragma once

// The choices of the global settings that write one setting of the library: each writes through
// the UI thread's store, takes the new value into the root view only when the write succeeded,
// and reports a failed write on the status line, so the former choice stays selected.

#include "core/store/settings.hpp"
#include "desktop/desktop.hpp"

#include <string>

namespace desktop {

// "Save default speed: …" on failure; nothing is sent to the audio worker.
void set_default_speed(Desktop& d, double speed, DesktopCx& cx);
// "Save charts country: …"; another country drops the shown chart (an answer still on its way
// is then ignored) and reloads it at once in Browse.
void set_charts_country(Desktop& d, const std::string& country, DesktopCx& cx);
// "Save media key preference: …".
void set_media_key_policy(Desktop& d, store::MediaKeyPolicy policy, DesktopCx& cx);
// "Save playback preference: …".
void set_next_episode_mode(Desktop& d, store::NextEpisodeMode mode, DesktopCx& cx);

} // namespace desktop
