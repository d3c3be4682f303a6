/*
 * Flattens the results of a search into one list of rows, local hits before directory hits, each
 * row holding its index within its own group and its place in the whole list.
 */
#include "desktop/search_results.hpp"

namespace search_results {

// Filled in later: grouping, the show-all row and the notes-matches group.
std::vector<SearchRow> build_rows(const std::vector<library_search::LibrarySearchHit>& local_hits,
                                  std::size_t directory_count, SearchScope scope, bool, bool) {
    std::vector<SearchRow> rows;
    if (scope != SearchScope::Directory) {
        for (std::size_t i = 0; i < local_hits.size(); ++i) rows.push_back({SearchRow::Kind::LocalHit, i, rows.size()});
    }
    if (scope != SearchScope::Library) {
        // With two local hits above, the first directory row gets index 0 and place 2.
        for (std::size_t i = 0; i < directory_count; ++i) rows.push_back({SearchRow::Kind::DirectoryHit, i, rows.size()});
    }
    return rows;
}

} // namespace search_results
