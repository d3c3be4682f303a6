#pragma once

// The shared buttons that act on the root view: the small icon-and-label button of rows and
// toolbars, and the disclosure toggle of the Sync section.

#include "desktop/views/builders.hpp"
#include "desktop/views/render_cx.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace builders {

// What a button does to the root view.
using DesktopCallback = std::function<void(desktop::Desktop&, desktop::DesktopCx&)>;

// A row with an icon and a label ("row-play": Play). A press on it stops there, so the row or
// pane under it never sees it; a click runs the callback, then gives the keyboard focus back to
// the root view and redraws.
ui::Element icon_label_button(const theme::Theme& t, const desktop::views::RenderCx& rc, std::string id, IconName icon,
                              std::string label, DesktopCallback on_click);
// The width such a button takes with this label in the window's text.
float icon_label_button_width(const theme::Theme& t, const desktop::views::RenderCx& rc, std::string_view label);

// A clickable accent text with a focus ring while its code is the section's focused one. A
// click (which goes on to the elements around it and leaves the focus) shows or hides the
// pasted-token form for code 1 and the advanced form for any other code.
ui::Element disclosure_toggle(const theme::Theme& t, std::uint8_t focused_code, theme::Color ring, std::string id,
                              std::string label, std::uint8_t code, const desktop::views::RenderCx& rc);

} // namespace builders
