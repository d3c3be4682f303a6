#pragma once

// The flat row model of the search view.

#include "desktop/desktop.hpp"

#include <vector>

namespace search_results {

using desktop::SearchRow;
using desktop::SearchScope;

// The rows of the search view for the local hits and the number of directory results, or none.
std::vector<SearchRow> build_rows(const std::vector<library_search::LibrarySearchHit>& local_hits,
                                  std::size_t directory_count, SearchScope scope, bool show_all, bool notes_open);

} // namespace search_results
