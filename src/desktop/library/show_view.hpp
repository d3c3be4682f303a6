#pragma once

// Switching the central pane between its views, and adding a show by its feed address.

#include "desktop/desktop.hpp"

#include <optional>
#include <string>

namespace desktop {

// Switches to the view; Sources with a show opens that show's page. Resets the view's selection
// to its first row and the per-show state (the unsubscribe confirmation included), loads the
// show's settings, and starts the chart when Browse has none. Closes the narrow detail page, and
// the focus of a detail pane no longer shown goes to the list; Continue shown while an episode
// plays reads the lists again first, with the place the player saved.
void show_view(Desktop& d, View view, std::optional<std::string> show, DesktopCx& cx);

// The add-feed form's submit: checks the typed address; an invalid one replaces the status
// line's error with the check's error, a valid one starts its refresh, opening the show when
// stored.
void add_feed_by_url(Desktop& d, DesktopCx& cx);

// Leaves the search, shows the grid of shows with the add-feed form open and focuses its box.
void open_add_feed(Desktop& d, DesktopCx& cx);

} // namespace desktop
