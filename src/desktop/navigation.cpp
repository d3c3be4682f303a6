/*
 * Puts the search back to its starting state: results, selected row, scope, scroll offset and
 * typed text are dropped together, so that no selection outlives its results.
 */
#include "desktop/navigation.hpp"

#include "desktop/text_input_view.hpp"

namespace desktop {

void clear_search(Desktop& d, DesktopCx& cx) {
    d.search.reset();
    d.search_selection.reset();
    d.search_scope = SearchScope::All;
    d.search_scroll.set_offset({});
    text_input::set_text(d.search_input, "");
    cx.notify();
}

// Filled in later.
void open_search_hit(Desktop&, const library_search::LibrarySearchHit&, DesktopCx&) {}

// Filled in later.
void search_directory(Desktop&, std::string_view, bool, DesktopCx&) {}

} // namespace desktop
