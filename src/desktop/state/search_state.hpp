#pragma once

// The search view's state: present while search results fill the central pane. The local hits
// and the directory results both arrive from workers, the hits within a few tens of
// milliseconds; each answer is taken only while its number (`hits_request`, `generation`) still
// matches the state's. Until new hits arrive the state keeps those of the query before.

#include "core/services/directory.hpp"
#include "core/services/library_search.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

// One selectable row of the search view. Its selection index is its place in the model's row
// list; `position` is its place among the children of the results column, which also holds the
// section headers and the directory's status line.
struct SearchRow {
    enum class Kind : std::uint8_t { LocalHit = 0, ShowAll = 1, DirectoryHit = 2, NotesHeader = 3 };
    Kind kind = Kind::LocalHit;
    // LocalHit: index into the local hits; DirectoryHit: into the directory results; ShowAll:
    // the number of title and show hits; NotesHeader: the number of notes hits.
    std::size_t item = 0;
    std::size_t position = 0; // place in the rendered list
    bool open = false;        // NotesHeader: the group was unfolded when the row was built
    friend bool operator==(const SearchRow&, const SearchRow&) = default;
};

struct SearchState {
    std::string query;                                    // trimmed
    std::vector<library_search::LibrarySearchHit> local_hits;
    std::vector<directory::DirectoryShow> directory_results;
    std::string directory_query;                          // the query the directory results answer
    std::optional<std::string> directory_error;           // an explicit search's failure, whole chain
    bool directory_answered = false;                      // an explicit search of the query was answered
    std::uint64_t generation = 0;                         // of the directory request in flight or answered
    std::uint64_t hits_request = 0;                       // of the library search whose answer fills local_hits
    bool hits_in_flight = false;                          // the library search is unanswered
    bool directory_in_flight = false;                     // the directory query is unanswered
    bool show_all = false;                                // every title hit, not the first few
    bool notes_open = false;                              // the notes-matches group is unfolded
    std::vector<SearchRow> rows;                          // the flat row model
};

} // namespace desktop
