#pragma once

// The player bar: transport, seek bar, speed, sleep timer and "Continue here".

#include "desktop/views/render_cx.hpp"

#include <optional>

namespace desktop::views {

// None while nothing is loaded here and no other device offers its playback.
std::optional<ui::Element> render_player_bar(const Desktop& d, const RenderCx& rc);

} // namespace desktop::views
