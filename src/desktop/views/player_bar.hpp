#pragma once

// The player bar: transport, seek bar, speed, sleep timer and "Continue here".

#include "desktop/views/render_cx.hpp"

namespace desktop::views {

ui::Element render_player_bar(const Desktop& d, const RenderCx& rc);

} // namespace desktop::views
