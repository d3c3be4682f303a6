#pragma once

// The overlays of the main window as frames: a backdrop over the whole window with a panel on
// top. A click (for the context menu a left or right press) on the bare backdrop runs the
// backdrop's handler; the panel stops what would reach the backdrop, so input inside it never
// closes the overlay. What the handlers do to the root view is the caller's.

#include "desktop/theme/theme.hpp"
#include "ui/element.hpp"
#include "ui/handles.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace overlays {

// "palette-backdrop" with "palette-modal": the search row (icon, the query input, "Ctrl+K")
// above `list`.
ui::Element palette_overlay(const theme::Theme& t, ui::Element query_input, ui::Element list, ui::ClickFn on_backdrop);

// "palette-list": at most 380 high, scrolling; only the rows in view are built.
using RowFn = std::function<ui::Element(std::size_t index)>;
ui::Element palette_list(std::size_t count, RowFn row, const ui::UniformListScrollHandle& scroll, const theme::Theme& t);

// "shortcuts-backdrop" with "shortcuts-modal": the groups of the shortcut table in columns of
// at least 260 that share the modal's width, two to a line up to a width of 720; three when the
// window is too short for two and wide enough for three. The groups ("shortcuts-groups", on
// `scroll`) scroll below the header when they still do not fit, with the cues of scroll_frame
// ("shortcuts-more-above", "shortcuts-more-below").
ui::Element shortcuts_overlay(const theme::Theme& t, bool handoff_offer, ui::Size viewport, const ui::ScrollHandle& scroll,
                              ui::ClickFn on_backdrop);

// The height of the strip just outside each edge of a scroll_frame that holds its cue.
inline constexpr float scroll_cue_height = 16;

// `scroller` (a box scrolling on `scroll`) inside a frame ("<id>-frame") with a cue just outside
// each of its edges past which content lies: "<id>-more-above" above it while it is scrolled
// down, "<id>-more-below" below it while more lies below. The cues lie in the
// scroll_cue_height that the caller leaves clear above and below the frame (a panel's gap or
// padding), never over what scrolls, and take no room, so they never change what scrolls. They
// show what the last layout left in the handle; a frame whose layout moves the content past an
// edge (a first layout, a scroll asked for) draws once more. The caller sizes the frame as it
// would have sized the scroller.
ui::Element scroll_frame(std::string id, ui::Element scroller, const ui::ScrollHandle& scroll, const theme::Theme& t);

// "about-backdrop" with "about-modal": name and version, "close-about", the credits in the
// scrolling "about-body" with the cues of scroll_frame ("about-more-above", "about-more-below"),
// the key hints.
ui::Element about_box(const theme::Theme& t, float viewport_height, const ui::ScrollHandle& body_scroll,
                      ui::ClickFn on_backdrop, ui::ClickFn on_close);

// "context-menu-backdrop" (no background) with "context-menu" at `origin`. The backdrop's
// handler runs for left and right presses that fall on it; presses on the menu stop there.
ui::Element context_menu_overlay(const theme::Theme& t, ui::Point origin, std::vector<ui::Element> rows,
                                 ui::MouseDownFn on_backdrop_press);

} // namespace overlays
