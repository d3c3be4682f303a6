#pragma once

// The global settings modal: its own backdrop ("global-settings-backdrop") over the whole
// window, the modal ("global-settings-modal") with "close-global-settings" and its sections.

#include "desktop/views/render_cx.hpp"

namespace desktop::views {

ui::Element render_global_settings(const Desktop& d, const RenderCx& rc, float viewport_height);

} // namespace desktop::views
