#pragma once

// The Libraries section of the global settings: the name input with "New library" and "Rename
// selected", each library of this device with its switch, rename and remove buttons and its
// sync summary, and the libraries that exist only on the account with "Open". A pure view: the
// buttons run the library operations.

#include "desktop/settings/settings_modal.hpp"
#include "desktop/views/render_cx.hpp"

#include <optional>

namespace desktop::views {

ui::Element render_libraries_section(const Desktop& d, const std::optional<LibrariesTarget>& focused, const RenderCx& rc);

} // namespace desktop::views
