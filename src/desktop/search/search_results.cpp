/*
 * Lays the hits and directory results out as one list of rows for each scope. build_model is the
 * single place where the order is decided, and the other two functions only supply its input or
 * pick its rows, so callers cannot disagree. Two counts run side by side: a row's index in rows is
 * what the selection uses, while its position also counts headers and status lines.
 */
#include "desktop/search/search_results.hpp"

#include <algorithm>

namespace search_results {

namespace {

using Kind = SearchRow::Kind;
using library_search::SearchMatch;

// Appends one selectable row at the next list position.
struct Builder {
    SearchRowModel model;
    std::size_t position = 0;

    SearchRow add(Kind kind, std::size_t item, bool open = false) {
        // After one skipped header, the first row gets position 1 but index 0 in rows.
        SearchRow row{kind, item, position++, open};
        model.rows.push_back(row);
        return row;
    }
    void skip() { ++position; } // a header or a status line
};

} // namespace

SearchRowModel build_model(const std::vector<library_search::LibrarySearchHit>& local_hits, std::size_t directory_count,
                           SearchScope scope, bool show_all, bool notes_open) {
    std::vector<std::size_t> primary;
    std::vector<std::size_t> notes;
    // The split stores indices, so a row's item still refers to local_hits after the notes hits
    // are moved behind the others. If only the second of three hits matched in the text, primary
    // is 0, 2 and notes is 1.
    for (std::size_t i = 0; i < local_hits.size(); ++i) {
        (local_hits[i].matched == SearchMatch::Text ? notes : primary).push_back(i);
    }

    Builder b;
    SearchRowModel& m = b.model;
    switch (scope) {
    // This scope lists every hit, so show_all and notes_open have no effect and neither special
    // row appears.
    case SearchScope::Library:
        b.skip(); // the library header
        for (std::size_t i : primary) m.hit_rows.push_back(b.add(Kind::LocalHit, i));
        for (std::size_t i : notes) m.hit_rows.push_back(b.add(Kind::LocalHit, i));
        m.primary_count = primary.size();
        m.notes_count = notes.size();
        m.total = local_hits.size();
        return m;
    case SearchScope::Directory:
        b.skip(); // the directory header
        for (std::size_t i = 0; i < directory_count; ++i) m.directory_rows.push_back(b.add(Kind::DirectoryHit, i));
        m.directory_count = directory_count;
        m.total = directory_count;
        return m;
    case SearchScope::All: break;
    }

    // Without such hits the section has no header either, and the directory header takes position
    // 0.
    if (!primary.empty()) {
        b.skip();
        const std::size_t shown = show_all ? primary.size() : std::min(primary.size(), first_hits);
        for (std::size_t k = 0; k < shown; ++k) m.hit_rows.push_back(b.add(Kind::LocalHit, primary[k]));
        // Here item carries the full count for the label, not an index: 7 hits show 5 rows and a
        // row with item 7, while 5 hits need no such row.
        if (shown < primary.size()) m.show_all = b.add(Kind::ShowAll, primary.size());
    }
    b.skip(); // the directory header
    if (directory_count == 0) b.skip(); // its status line: searching, the hint or the failure
    for (std::size_t i = 0; i < directory_count; ++i) m.directory_rows.push_back(b.add(Kind::DirectoryHit, i));
    if (!notes.empty()) {
        // Again item is a count. The header is a selectable row even when closed, so the keyboard
        // can reach the group.
        m.notes_group = b.add(Kind::NotesHeader, notes.size(), notes_open);
        if (notes_open) {
            for (std::size_t i : notes) m.notes_rows.push_back(b.add(Kind::LocalHit, i));
        }
    }
    m.primary_count = primary.size();
    m.notes_count = notes.size();
    m.directory_count = directory_count;
    // Includes hits that are not shown: 7 primary, 3 directory and 2 notes hits give 12 even with
    // the sections collapsed.
    m.total = primary.size() + directory_count + notes.size();
    return m;
}

SearchRowModel model_of(const desktop::Desktop& d) {
    if (!d.search) return {};
    const desktop::SearchState& s = *d.search;
    return build_model(s.local_hits, s.directory_results.size(), d.search_scope, s.show_all, s.notes_open);
}

std::vector<SearchRow> build_rows(const std::vector<library_search::LibrarySearchHit>& local_hits,
                                  std::size_t directory_count, SearchScope scope, bool show_all, bool notes_open) {
    return build_model(local_hits, directory_count, scope, show_all, notes_open).rows;
}

} // namespace search_results
