/*
 * Ends a search in one step, raising both generations so that directory answers and delayed
 * searches belonging to the old text no longer match.
 */
#include "desktop/search/navigation.hpp"

#include "desktop/text_input/text_input_view.hpp"

namespace desktop {

void clear_search(Desktop& d, DesktopCx& cx) {
    ++d.directory_generation;
    ++d.search_generation;
    d.search.reset();
    d.search_selection.reset();
    d.search_scope = SearchScope::All;
    d.search_scroll.scroll_to_top();
    d.show_preview.reset();
    d.preview_description_expanded = false;
    d.preview_page_scroll.scroll_to_top();
    // The search is already gone here, so the change this reports finds an empty query and merely
    // repeats the reset.
    if (d.search_input && !d.search_input.read().content.empty()) text_input::set_text(d.search_input, "");
    cx.notify();
}

} // namespace desktop
