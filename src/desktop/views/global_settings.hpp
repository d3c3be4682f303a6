#pragma once

// The global settings modal: its own backdrop ("global-settings-backdrop") over the whole
// window, the panel ("global-settings-modal") with its title and "close-global-settings", a
// scrolling body ("global-settings-body": Appearance and Playback rows, the Sync section, the
// Libraries section and the About line, separators between; "global-settings-more-above" and
// "global-settings-more-below" beside its edges while it is scrolled past them) and the key hints.
// A click on the backdrop closes it; clicks inside the panel stay there.

#include "desktop/settings/settings_rows.hpp"
#include "desktop/views/render_cx.hpp"

#include <vector>

namespace desktop::views {

ui::Element render_global_settings(const Desktop& d, const RenderCx& rc, float viewport_height);

// One element per global row; the first carries the Appearance heading above and the Playback
// heading below it.
std::vector<ui::Element> render_sections(const std::vector<SettingsRow>& rows, const Desktop& d, const RenderCx& rc);

// The body's tallest: what the window leaves besides the margins, the title and the key hints.
float settings_body_max_height(float viewport_height);

} // namespace desktop::views
