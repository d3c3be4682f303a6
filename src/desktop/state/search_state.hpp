#pragma once

// The search view's state: present while search results fill the central pane. The local hits
// come from the library at once; the directory results arrive later from a worker and are taken
// only while `generation` still matches the answer's.

#include "core/services/directory.hpp"
#include "core/services/library_search.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

// One row of the search view as the results list shows it.
struct SearchRow {
    enum class Kind : std::uint8_t { LocalHit = 0, ShowAll = 1, DirectoryHit = 2, NotesHeader = 3 };
    Kind kind = Kind::LocalHit;
    std::size_t item = 0;     // index into the local hits or the directory results
    std::size_t position = 0; // place in the rendered list
    friend bool operator==(const SearchRow&, const SearchRow&) = default;
};

struct SearchState {
    std::string query;                                    // trimmed
    std::vector<library_search::LibrarySearchHit> local_hits;
    std::vector<directory::DirectoryShow> directory_results;
    std::string directory_query;                          // the query the directory results answer
    std::optional<std::string> directory_error;           // an explicit search's failure, whole chain
    std::uint64_t generation = 0;                         // of the directory request in flight or answered
    bool directory_in_flight = false;                     // the directory query is unanswered
    bool show_all = false;                                // every title hit, not the first few
    bool notes_open = false;                              // the notes-matches group is unfolded
    std::vector<SearchRow> rows;                          // the flat row model
};

} // namespace desktop
