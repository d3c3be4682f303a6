#pragma once

// The flat row model of the search view: the results column lists up to three sections (hits in
// the library, shows of the directory, hits that matched only in episode notes), and the
// keyboard moves through their selectable rows as one list. The view, the toolbar's count and
// the root view's keys all build the model from the same inputs, so they agree on every row.
//
// All scope with 7 title and show hits, 2 notes hits and 3 directory results:
//   position 0 library header, 1..5 the first five hits (rows 0..4), 6 "Show all 7" (row 5),
//   7 directory header, 8..10 the directory shows (rows 6..8), 11 the notes group (row 9),
//   and with the group open 12..13 the notes hits (rows 10..11).

#include "desktop/desktop.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace search_results {

using desktop::SearchRow;
using desktop::SearchScope;

// A library section shows this many title and show hits until "Show all" is chosen.
inline constexpr std::size_t first_hits = 5;

struct SearchRowModel {
    std::vector<SearchRow> hit_rows;       // the library section's hits, in display order
    std::vector<SearchRow> directory_rows; // the directory section's shows
    std::vector<SearchRow> notes_rows;     // the hits inside the open notes group
    std::vector<SearchRow> rows;           // every selectable row; index = selection index
    std::optional<SearchRow> show_all;     // "Show all {}" after the first hits
    std::optional<SearchRow> notes_group;  // the notes group's header
    std::size_t primary_count = 0;         // title and show hits
    std::size_t notes_count = 0;           // hits that matched only in the notes
    std::size_t directory_count = 0;
    std::size_t total = 0;                 // what the toolbar counts
};

// Pure: the same inputs always give the same model.
SearchRowModel build_model(const std::vector<library_search::LibrarySearchHit>& local_hits, std::size_t directory_count,
                           SearchScope scope, bool show_all, bool notes_open);
// The model of the root view's search; an empty model without one.
SearchRowModel model_of(const desktop::Desktop& d);

// The model's selectable rows alone (`build_model(...).rows`).
std::vector<SearchRow> build_rows(const std::vector<library_search::LibrarySearchHit>& local_hits,
                                  std::size_t directory_count, SearchScope scope, bool show_all, bool notes_open);

} // namespace search_results
