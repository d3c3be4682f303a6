#pragma once

// Leaving the search for the lists, and the two ways into the search view's results that the
// palette also takes.

#include "desktop/desktop.hpp"

namespace desktop {

// Leaves the search: no search and no preview, the scope back to All, the box emptied (which
// then reports the change like any edit); directory answers and delayed searches still under way
// are ignored from now on.
void clear_search(Desktop& d, DesktopCx& cx);
// Leaves the search, goes to the hit's show, selects the episode and focuses the detail pane
// (search.hpp, with the other operations of the search view).
void open_search_hit(Desktop& d, const library_search::LibrarySearchHit& hit, DesktopCx& cx);
// A search of the public directory for the trimmed query (explicit: asked for, not typed).
void search_directory(Desktop& d, std::string_view query, bool explicit_search, DesktopCx& cx);

} // namespace desktop
