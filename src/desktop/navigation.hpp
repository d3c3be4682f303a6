#pragma once

// Leaving the search for the lists.

#include "desktop/desktop.hpp"

namespace desktop {

// Drops the search and its results, resets the scope and the scroll, and empties the search box
// (which then reports the change like any edit).
void clear_search(Desktop& d, DesktopCx& cx);
// Leaves the search, goes to the hit's show, selects the episode and focuses the detail pane.
void open_search_hit(Desktop& d, const library_search::LibrarySearchHit& hit, DesktopCx& cx);
// A search of the public directory for the trimmed query (explicit: asked for, not typed).
void search_directory(Desktop& d, std::string_view query, bool explicit_search, DesktopCx& cx);

} // namespace desktop
