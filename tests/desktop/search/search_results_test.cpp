#include "desktop/search/search_results.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using desktop::SearchRow;
using desktop::SearchScope;
using library_search::LibrarySearchHit;
using library_search::SearchMatch;
using search_results::build_model;
using Kind = SearchRow::Kind;

// Hits in the order the library search ranked them: `title` title matches, then `show` show
// matches, then `notes` hits that matched only in the notes.
std::vector<LibrarySearchHit> hits(std::size_t title, std::size_t notes, std::size_t show = 0) {
    std::vector<LibrarySearchHit> out;
    auto add = [&](SearchMatch m) {
        LibrarySearchHit h;
        h.episode.id = "e" + std::to_string(out.size());
        h.matched = m;
        out.push_back(h);
    };
    for (std::size_t i = 0; i < title; ++i) add(SearchMatch::Title);
    for (std::size_t i = 0; i < show; ++i) add(SearchMatch::ShowTitle);
    for (std::size_t i = 0; i < notes; ++i) add(SearchMatch::Text);
    return out;
}

// (kind, item, list position) of every selectable row.
struct R {
    Kind kind;
    std::size_t item;
    std::size_t position;
    friend bool operator==(const R&, const R&) = default;
};
std::vector<R> rows_of(const search_results::SearchRowModel& m) {
    std::vector<R> out;
    for (const auto& r : m.rows) out.push_back({r.kind, r.item, r.position});
    return out;
}

} // namespace

TEST(SearchRowModel, WorkedExampleInAllScope) {
    // 7 title and show hits, 2 notes hits, 3 directory results, both flags clear.
    const auto h = hits(4, 2, 3);
    auto m = build_model(h, 3, SearchScope::All, false, false);
    const std::vector<R> closed = {
        {Kind::LocalHit, 0, 1},  {Kind::LocalHit, 1, 2},     {Kind::LocalHit, 2, 3},     {Kind::LocalHit, 3, 4},
        {Kind::LocalHit, 4, 5},  {Kind::ShowAll, 7, 6},      {Kind::DirectoryHit, 0, 8}, {Kind::DirectoryHit, 1, 9},
        {Kind::DirectoryHit, 2, 10}, {Kind::NotesHeader, 2, 11},
    };
    EXPECT_EQ(rows_of(m), closed);
    EXPECT_EQ(m.hit_rows.size(), 5u);
    EXPECT_EQ(m.directory_rows.size(), 3u);
    ASSERT_TRUE(m.show_all && m.notes_group);
    EXPECT_EQ(m.show_all->item, 7u);
    EXPECT_FALSE(m.notes_group->open);
    EXPECT_EQ(m.primary_count, 7u);
    EXPECT_EQ(m.notes_count, 2u);
    EXPECT_EQ(m.total, 12u);

    // The group open: the notes hits (hit indices 7 and 8) follow it; nothing before it moves.
    m = build_model(h, 3, SearchScope::All, false, true);
    ASSERT_EQ(m.rows.size(), 12u);
    EXPECT_EQ(rows_of(m)[9], (R{Kind::NotesHeader, 2, 11}));
    EXPECT_TRUE(m.notes_group->open);
    EXPECT_EQ(rows_of(m)[10], (R{Kind::LocalHit, 7, 12}));
    EXPECT_EQ(rows_of(m)[11], (R{Kind::LocalHit, 8, 13}));
    EXPECT_EQ(m.notes_rows.size(), 2u);

    // No directory results: header 7, status line 8, the notes group 9 (selection 6).
    m = build_model(h, 0, SearchScope::All, false, false);
    ASSERT_EQ(m.rows.size(), 7u);
    EXPECT_EQ(rows_of(m)[6], (R{Kind::NotesHeader, 2, 9}));
}

TEST(SearchRowModel, ShowAllAppearsFromSixPrimaryHits) {
    struct Case {
        const char* name;
        std::size_t primary;
        bool show_all;
        std::size_t hit_rows;
        bool has_show_all_row;
    };
    const Case cases[] = {
        {"five hits, no show-all row", 5, false, 5, false},
        {"six hits: five and the row", 6, false, 5, true},
        {"six with the flag set", 6, true, 6, false},
        {"no hits, no library section", 0, false, 0, false},
    };
    for (const auto& c : cases) {
        const auto m = build_model(hits(c.primary, 0), 0, SearchScope::All, c.show_all, false);
        EXPECT_EQ(m.hit_rows.size(), c.hit_rows) << c.name;
        EXPECT_EQ(m.show_all.has_value(), c.has_show_all_row) << c.name;
        if (m.show_all) {
            EXPECT_EQ(m.show_all->item, c.primary) << c.name;
        }
    }
}

TEST(SearchRowModel, ScopesKeepToTheirSections) {
    const auto h = hits(3, 2);
    // Library: every hit in the library section, the notes hits last; no groups, no directory.
    auto m = build_model(h, 4, SearchScope::Library, true, true);
    const std::vector<R> library = {{Kind::LocalHit, 0, 1}, {Kind::LocalHit, 1, 2}, {Kind::LocalHit, 2, 3},
                                    {Kind::LocalHit, 3, 4}, {Kind::LocalHit, 4, 5}};
    EXPECT_EQ(rows_of(m), library);
    EXPECT_FALSE(m.show_all || m.notes_group);
    EXPECT_TRUE(m.directory_rows.empty());
    EXPECT_EQ(m.total, 5u);
    // Many notes hits in Library scope still make no group; the show-all flag does nothing.
    m = build_model(hits(7, 9), 0, SearchScope::Library, false, false);
    EXPECT_EQ(m.rows.size(), 16u);
    EXPECT_FALSE(m.notes_group || m.show_all);

    // Directory: only the directory shows, after its header.
    m = build_model(h, 2, SearchScope::Directory, false, true);
    EXPECT_EQ(rows_of(m), (std::vector<R>{{Kind::DirectoryHit, 0, 1}, {Kind::DirectoryHit, 1, 2}}));
    EXPECT_EQ(m.total, 2u);
    EXPECT_EQ(m.primary_count + m.notes_count, 0u);

    // All with only notes hits: the directory header is row 0, its status line 1, the group 2.
    m = build_model(hits(0, 2), 0, SearchScope::All, false, false);
    EXPECT_EQ(rows_of(m), (std::vector<R>{{Kind::NotesHeader, 2, 2}}));

    // Nothing at all: no selectable rows.
    EXPECT_TRUE(build_model({}, 0, SearchScope::All, false, false).rows.empty());
}

TEST(SearchRowModel, BuildRowsIsTheModelsRowList) {
    const auto h = hits(6, 1, 2);
    const auto m = build_model(h, 2, SearchScope::All, false, true);
    EXPECT_EQ(search_results::build_rows(h, 2, SearchScope::All, false, true), m.rows);
    EXPECT_EQ(search_results::build_rows(h, 2, SearchScope::All, false, true), m.rows); // the same again
}
