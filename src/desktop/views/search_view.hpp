#pragma once

// The search results in the central pane: one scrolling column of up to three sections, built
// from the row model (search_results.hpp) so that its children stand exactly at the positions
// the keys scroll to. Library hits open on their show page; directory shows open their preview
// or subscribe.

#include "desktop/search/search_results.hpp"
#include "desktop/views/render_cx.hpp"

#include <optional>
#include <string>

namespace desktop::views {

// The column "search-results-list" for the root view's search (empty without one).
ui::Element render_search_view(const Desktop& d, const RenderCx& rc);

// One library hit: the row "library-hit-{key}" with its "library-open-{key}" button, where key is
// "title-{i}" or "notes-{i}" with the hit's index.
ui::Element render_library_hit(const Desktop& d, const library_search::LibrarySearchHit& hit, std::size_t selection,
                               const std::string& key, const RenderCx& rc);

// One directory show, "search-result-{i}"; none for a row of another kind or past the results.
std::optional<ui::Element> render_directory_row(const Desktop& d, const SearchState& search, const SearchRow& row,
                                                std::size_t selection, const RenderCx& rc);

// The facts line of a directory show: genre, episode count and latest release joined by " · ",
// or its feed address when it has none of them.
std::string directory_facts(const directory::DirectoryShow& show);

// The local preview picture of a directory artwork address, when one was fetched.
std::optional<std::string> preview_picture(const Desktop& d, const std::optional<std::string>& artwork_url);

// "Title match", "Show match" or "Notes match".
std::string_view match_label(library_search::SearchMatch match);

} // namespace desktop::views
