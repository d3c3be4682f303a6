// The search results column: its sections per scope, the hit rows and the directory rows, and
// what their clicks do. The view is drawn on its own, in a window of its own, over the root view
// of a real library.

#include "desktop/views/search_view.hpp"
#include "desktop/desktop_fixture.hpp"
#include "ui/testing/harness.hpp"

#include <gtest/gtest.h>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::PaneFocus;
using desktop::SearchScope;
using desktop::SearchState;
using desktop::View;
using desktop::testing::DesktopFixture;
using library_search::LibrarySearchHit;
using library_search::SearchMatch;

// One show, s, with ten episodes: the recursive part starts at 0 and adds one while i is below 9,
// so the last row is e9. The feed address matters too, since directory rows are compared with it.
constexpr const char* library = R"sql(
    INSERT INTO subscriptions (id, feed_url, title) VALUES ('s', 'https://s.example/feed', 'Science Hour');
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9)
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, played, current)
    SELECT 'e' || i, 's', 'p' || i, 'Episode ' || i, 'https://s.example/' || i || '.mp3', '2024-01-01T00:00:00Z', 0, 1 FROM n;
)sql";

// Builds a hit by hand, so no search has to run and the test chooses the kind of match. The id
// follows the seeded rows, so i has to stay between 0 and 9 for the hit to name a stored episode.
LibrarySearchHit hit(std::size_t i, SearchMatch m, std::optional<std::string> snippet = std::nullopt) {
    LibrarySearchHit h;
    h.episode.id = "e" + std::to_string(i);
    h.episode.subscription_id = "s";
    h.episode.show_title = "Science Hour";
    h.episode.title = "Episode " + std::to_string(i);
    h.matched = m;
    h.snippet = std::move(snippet);
    return h;
}

directory::DirectoryShow show(std::string title, std::string feed) {
    directory::DirectoryShow s;
    s.title = std::move(title);
    s.artist = "Someone";
    s.feed_url = std::move(feed);
    return s;
}

// Holds two windows: the fixture's own, with the root view, and h, where the column alone is
// drawn. Both work on the same Desktop, so a click in h changes what d() returns. f is declared
// before h and so outlives it, which the draw callback relies on. The callback also captures this,
// so the object must stay where it was built.
struct SearchView {
    DesktopFixture f;
    ui::testing::Harness h{{900, 2000}};
    SearchView() {
        f.exec(library);
        f.start();
        desktop::WeakDesktop root = f.view().downgrade();
        h.set_root([this, root](ui::Window& w) {
            return ui::div().size_full().flex_col().child(
                desktop::views::render_search_view(f.d(), desktop::views::RenderCx{w, root, {}}));
        });
    }
    Desktop& d() { return f.d(); }
    // Replaces the whole search, so a field the caller leaves out goes back to its default, such
    // as notes_open or show_all from an earlier step. search_selection lives on the desktop and is
    // not touched here; tests set it afterwards and draw once more.
    void set(SearchState s, SearchScope scope = SearchScope::All) {
        d().search = std::move(s);
        d().search_scope = scope;
        h.draw();
    }
    // The ids of the column's children, in order; "-" for those without one.
    std::vector<std::string> children() {
        // Reads the last frame drawn. A dash tells where a heading or plain line stands but not
        // which one it is, so tests check the words through the text of the list.
        std::vector<std::string> out;
        for (const auto& c : h.get("search-results-list").children) out.push_back(c->id.empty() ? "-" : c->id);
        return out;
    }
};

std::vector<LibrarySearchHit> title_hits(std::size_t n) {
    std::vector<LibrarySearchHit> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(hit(i, SearchMatch::Title));
    return out;
}

} // namespace

// Six title hits are one more than the All scope lists at first: rows 0 to 4 are drawn, then the
// button, while heading and button both give the full count of 6. The first dash is the library
// heading; the last two belong to the directory, which has not been searched yet.
TEST(SearchView, AllScopeListsFiveHitsThenShowAllThenTheDirectory) {
    SearchView v;
    v.set({.query = "episode", .local_hits = title_hits(6)});
    EXPECT_EQ(v.children(), (std::vector<std::string>{"-", "library-hit-title-0", "library-hit-title-1", "library-hit-title-2",
                                                      "library-hit-title-3", "library-hit-title-4",
                                                      "search-show-all-title-hits", "-", "-"}));
    EXPECT_EQ(v.h.text("search-show-all-title-hits"), "Show all 6");
    EXPECT_NE(v.h.text("search-results-list").find("In Library (6)"), std::string::npos);
    EXPECT_NE(v.h.text("search-results-list").find("Podcast Directory\nPress Enter to search the podcast directory."),
              std::string::npos);

    v.d().search->show_all = true;
    v.h.draw();
    EXPECT_TRUE(v.h.exists("library-hit-title-5"));
    EXPECT_FALSE(v.h.exists("search-show-all-title-hits"));
}

// Matches of kind Text stay out of the library section and are gathered behind a toggle after the
// directory, so both dashes here belong to the directory. The rows exist once the group is open,
// under ids that start with library-hit-notes.
TEST(SearchView, NotesGroupFoldsItsHits) {
    SearchView v;
    v.set({.query = "x", .local_hits = {hit(0, SearchMatch::Text), hit(1, SearchMatch::Text)}});
    EXPECT_EQ(v.children(), (std::vector<std::string>{"-", "-", "search-notes-toggle"})) << "no library section";
    EXPECT_EQ(v.h.text("search-notes-toggle"), "2 matches in episode notes\nShow");
    v.h.click("search-notes-toggle");
    EXPECT_TRUE(v.d().search->notes_open);
    EXPECT_EQ(v.d().focus_pane, PaneFocus::List);
    v.h.draw();
    EXPECT_EQ(v.h.text("search-notes-toggle"), "2 matches in episode notes\nHide");
    EXPECT_TRUE(v.h.exists("library-hit-notes-0"));
    EXPECT_TRUE(v.h.exists("library-open-notes-1"));
    v.h.click("search-notes-toggle");
    EXPECT_FALSE(v.d().search->notes_open) << "twice leaves it as it was";

    v.set({.query = "x", .local_hits = {hit(0, SearchMatch::Text)}});
    EXPECT_EQ(v.h.text("search-notes-toggle"), "1 match in episode notes\nShow");
}

// Title and show matches come first in this scope and notes matches after them, with no fold. The
// number in an id is the hit's place in local_hits, not on screen: hits 1 and 3 match in the
// notes, so the order is 0, 2, 4, 1, 3.
TEST(SearchView, LibraryScopeListsEveryHitAndNothingElse) {
    SearchView v;
    v.set({.query = "x",
           .local_hits = {hit(0, SearchMatch::Title), hit(1, SearchMatch::Text), hit(2, SearchMatch::ShowTitle),
                          hit(3, SearchMatch::Text), hit(4, SearchMatch::Title)},
           .directory_results = {show("Far", "https://far.example/f")}},
          SearchScope::Library);
    EXPECT_EQ(v.children(), (std::vector<std::string>{"-", "library-hit-title-0", "library-hit-title-2", "library-hit-title-4",
                                                      "library-hit-title-1", "library-hit-title-3"}));
    EXPECT_NE(v.h.text("search-results-list").find("In Library (5)"), std::string::npos);
    EXPECT_TRUE(v.h.text("library-hit-title-1").find("Science Hour · Notes match") != std::string::npos);

    v.set({.query = "abc"}, SearchScope::Library);
    EXPECT_EQ(v.h.text("search-results-list"), "No library matches for \"abc\".");
    // Before the library's answer its hits are not known yet.
    v.set({.query = "abc", .hits_in_flight = true}, SearchScope::Library);
    EXPECT_EQ(v.h.text("search-results-list"), "Searching library for \"abc\"…");

    // Directory scope: only the directory, even with hits.
    v.set({.query = "x", .local_hits = title_hits(3), .directory_results = {show("Far", "https://far.example/f")}},
          SearchScope::Directory);
    EXPECT_EQ(v.children(), (std::vector<std::string>{"-", "search-result-0"}));
}

TEST(SearchView, DirectoryStatusLines) {
    SearchView v;
    // Searching with earlier results: the header says so above them.
    v.set({.query = "tech", .directory_results = {show("Tech", "https://t.example/f")}, .directory_in_flight = true});
    EXPECT_TRUE(v.h.text("search-results-list").starts_with("Podcast Directory\nSearching…"));
    EXPECT_TRUE(v.h.exists("search-result-0"));
    // Searching with none: the searching line, also over an error.
    v.set({.query = "tech", .directory_error = "timed out", .directory_in_flight = true});
    EXPECT_NE(v.h.text("search-results-list").find("Searching directory for \"tech\"…"), std::string::npos);
    EXPECT_FALSE(v.h.exists("retry-search"));
    // The failure with its retry button.
    v.set({.query = "tech", .directory_error = "directory search: timed out"});
    EXPECT_NE(v.h.text("search-results-list").find("Directory search failed: directory search: timed out"), std::string::npos);
    ASSERT_TRUE(v.h.exists("retry-search"));

    const auto generation = v.d().search_generation;
    v.h.click("retry-search");
    EXPECT_EQ(v.d().search_generation, generation + 1);
    EXPECT_TRUE(v.d().search->directory_in_flight) << "an explicit search started";
    EXPECT_EQ(v.d().search->query, "tech");

    // The scope changed to Library since the button was drawn: only the generation moves on.
    v.set({.query = "tech", .directory_error = "x"});
    // Set on the desktop directly and without a draw, because set() would draw a frame for the new
    // scope. The click then lands on the button of the earlier frame, and its handler has to go by
    // the scope as it is now.
    v.d().search_scope = SearchScope::Library;
    // The generation goes up even here, so it takes the unchanged number of jobs to show that no
    // request was queued.
    const auto before = v.f.pending_jobs();
    const auto generation_before = v.d().search_generation;
    v.h.click("retry-search");
    EXPECT_EQ(v.f.pending_jobs(), before);
    EXPECT_EQ(v.d().search_generation, generation_before + 1);
    EXPECT_FALSE(v.d().search->directory_in_flight);
}

TEST(SearchView, HitRows) {
    SearchView v;
    v.set({.query = "x", .local_hits = {hit(0, SearchMatch::Title), hit(1, SearchMatch::ShowTitle, "…the snippet…")}});
    v.d().search_selection = 1;
    v.h.draw();
    EXPECT_EQ(v.h.text("library-hit-title-0"), "Episode 0\nScience Hour · Title match\nOpen");
    EXPECT_EQ(v.h.text("library-hit-title-1"), "Episode 1\nScience Hour · Show match\n…the snippet…\nOpen");
    EXPECT_EQ(v.h.background("library-hit-title-1"), theme::rgba_of(v.d().theme.accent_tint));
    EXPECT_EQ(v.h.background("library-hit-title-0"), theme::rgba_of(v.d().theme.background));
}

TEST(SearchView, OpeningAHitOnceFromItsButton) {
    SearchView v;
    v.set({.query = "x", .local_hits = title_hits(2)});
    // A click on the button stops there: the row under it would open the hit a second time.
    int reached_row = 0;
    desktop::WeakDesktop root = v.f.view().downgrade();
    // Takes the place of the constructor's root and puts the same column inside an element that
    // counts clicks. A click that nothing stops travels up to it, so reached_row tells a stopped
    // click from one let through.
    v.h.set_root([&, root](ui::Window& w) {
        const Desktop& d = v.f.d();
        ui::Element under = ui::div().size_full().flex_col().on_click([&](const ui::ClickEvent&, ui::EventContext&) { ++reached_row; });
        under.child(desktop::views::render_search_view(d, desktop::views::RenderCx{w, root, {}}));
        return under;
    });
    v.h.draw();
    v.h.click("library-open-title-1");
    EXPECT_EQ(reached_row, 0);
    auto& d = v.d();
    EXPECT_FALSE(d.search) << "the search ends";
    EXPECT_EQ(d.view, View::Sources);
    EXPECT_EQ(d.active_source, "s");
    EXPECT_EQ(d.selected_episode, "e1");
    EXPECT_EQ(d.focus_pane, PaneFocus::Detail);

    // The row itself opens the hit it showed, even after the search was replaced.
    // (The pointer is on the row first, so that the click itself draws no new frame.)
    v.set({.query = "x", .local_hits = title_hits(3)});
    v.h.hover("library-hit-title-2");
    // The list shrinks to e0 under a frame that still shows three rows. Index 2 no longer exists
    // in it, so opening e2 proves that the row carries its own hit and does not look it up by
    // position.
    d.search->local_hits = title_hits(1);
    v.h.click("library-hit-title-2");
    EXPECT_EQ(d.selected_episode, "e2");
    EXPECT_EQ(reached_row, 1) << "rows let their clicks through";
}

// Facts are joined by a middle dot in the order genre, episodes, latest release, and a missing one
// is skipped along with its dot. A count of 0 is still a fact, and 1 takes the singular. The feed
// address stands in when there are no facts.
TEST(SearchView, DirectoryFacts) {
    struct Case {
        const char* name;
        std::optional<std::string> genre;
        std::optional<std::uint32_t> tracks;
        std::optional<std::string> release;
        const char* facts;
    };
    const Case cases[] = {
        {"all three", "Science", 12, "2024-03-01", "Science · 12 episodes · Latest 2024-03-01"},
        {"one episode", std::nullopt, 1, std::nullopt, "1 episode"},
        {"no episodes", std::nullopt, 0, std::nullopt, "0 episodes"},
        {"an empty genre adds nothing", "", std::nullopt, "2024-01-01", "Latest 2024-01-01"},
        {"an empty release date still counts", std::nullopt, std::nullopt, "", "Latest "},
        {"none: the feed address", std::nullopt, std::nullopt, std::nullopt, "https://far.example/f"},
    };
    for (const auto& c : cases) {
        auto s = show("Far", "https://far.example/f");
        s.genre = c.genre;
        s.track_count = c.tracks;
        s.release_date = c.release;
        EXPECT_EQ(desktop::views::directory_facts(s), c.facts) << c.name;
    }
}

// Four rows stand for the states of a directory result: subscribed, the same feed written
// differently, loading, and new. The state comes from the exact feed address, looked up in the
// library and in feeds_in_flight. The key hint goes with the selected row as long as that row can
// still be subscribed to.
TEST(SearchView, DirectoryRowButtonsByState) {
    SearchView v;
    auto& d = v.d();
    directory::DirectoryShow subscribed = show("Science Hour", "https://s.example/feed");
    directory::DirectoryShow other_case = show("Science Hour", "https://S.example/feed/");
    directory::DirectoryShow loading = show("Loading", "https://l.example/f");
    directory::DirectoryShow fresh = show("Fresh", "https://fresh.example/f");
    fresh.artist.clear();
    d.feeds_in_flight = {"https://l.example/f"};
    v.set({.query = "science", .directory_results = {subscribed, other_case, loading, fresh}});
    d.search_selection = 3;
    v.h.draw();
    EXPECT_EQ(v.h.text("search-open-0"), "Subscribed");
    EXPECT_EQ(v.h.text("search-subscribe-1"), "Subscribe") << "no normalising of case or trailing slash";
    EXPECT_EQ(v.h.text("search-subscribe-2"), "Subscribing…");
    EXPECT_EQ(v.h.text("search-subscribe-3"), "Subscribe\ns") << "the selected row advertises its key";
    EXPECT_EQ(v.h.text("search-result-3"), "Fresh\nhttps://fresh.example/f\nSubscribe\ns") << "no artist line";
    d.search_selection = 2;
    v.h.draw();
    EXPECT_EQ(v.h.text("search-subscribe-2"), "Subscribing…") << "no key while subscribing";

    // Subscribe: a refresh of that address, no preview, the selection kept.
    d.feeds_in_flight.clear();
    // Cleared together with the set of addresses so that no refresh seems to be running; otherwise
    // the click could end in the notice tested further down.
    d.refresh_outstanding = 0;
    v.h.draw();
    // Row 1 is clicked while row 2 is selected. A selection that stays at 2, with no preview,
    // shows that the button keeps its click from the row.
    v.h.click("search-subscribe-1");
    EXPECT_TRUE(d.feeds_in_flight.contains("https://S.example/feed/"));
    EXPECT_FALSE(d.show_preview);
    EXPECT_EQ(d.search_selection, std::optional<std::size_t>(2));
    // Again while it runs: only the notice.
    v.h.draw();
    v.h.click("search-subscribe-3");
    EXPECT_EQ(d.status.notice, "Feeds are already loading.");

    // The row: the preview of the show, the row selected, the list focused.
    v.h.click("search-result-3");
    // The title and address come from the directory row, so the preview can show them while the
    // feed itself is still loading.
    ASSERT_TRUE(d.show_preview);
    EXPECT_EQ(d.show_preview->feed_url, "https://fresh.example/f");
    EXPECT_EQ(d.show_preview->title, "Fresh");
    EXPECT_TRUE(d.show_preview->loading);
    EXPECT_EQ(d.search_selection, std::optional<std::size_t>(3));
    EXPECT_EQ(d.focus_pane, PaneFocus::List);

    // "Subscribed": leaves the search for the show's page.
    d.show_preview.reset();
    v.h.draw();
    // A subscribed row's button has the search-open prefix, not search-subscribe, and leads to the
    // stored show with the same feed address.
    v.h.click("search-open-0");
    EXPECT_FALSE(d.search);
    EXPECT_EQ(d.view, View::Sources);
    EXPECT_EQ(d.active_source, "s");
}
