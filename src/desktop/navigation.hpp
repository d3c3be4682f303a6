#pragma once

// Leaving the search for the lists.

#include "desktop/desktop.hpp"

namespace desktop {

// Drops the search and its results, resets the scope and the scroll, and empties the search box
// (which then reports the change like any edit).
void clear_search(Desktop& d, DesktopCx& cx);

} // namespace desktop
