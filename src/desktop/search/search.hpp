#pragma once

// The search view from the root view: leaving it, switching its scope, asking the directory,
// opening a local hit, previewing a directory show and subscribing to a directory hit.

#include "core/services/library_search.hpp"
#include "desktop/desktop.hpp"
#include "desktop/search/navigation.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace desktop {

// The local hits the search box lists at most.
inline constexpr std::size_t search_hit_limit = 25;

// Recomputes the shown search's rows; their number (0 without a search).
std::size_t refresh_search_rows(Desktop& d);

// Starts the library search of the state's query on a worker (the UI thread never waits for
// it); its answer replaces the state's hits when it still carries `hits_request`.
void request_library_hits(Desktop& d, SearchState& search);
// The answer of the search box's library search; false when it was dropped.
bool apply_library_hits(Desktop& d, worker::LibrarySearchResult result);

// Does nothing for the scope in force; a scope with the directory shows cached results at once
// or asks the directory when live search allows it.
void set_search_scope(Desktop& d, SearchScope scope, DesktopCx& cx);
// search_directory and open_search_hit are declared in navigation.hpp: search_directory starts
// the directory search (`explicit_search` when the user asked for it: Enter, retry, the palette;
// false for the live search and a scope change), and the library search when the query is not
// the one the hits answer.
// The preview page of a directory show; a show already subscribed opens its own page instead.
void load_show_preview(Desktop& d, std::string feed_url, std::string title, std::string artist, DesktopCx& cx);
// "s" on a preview or a selected directory hit: subscribes. False when neither applies (the
// key then toggles the saved mark).
bool subscribe_selected_hit(Desktop& d, DesktopCx& cx);

} // namespace desktop
