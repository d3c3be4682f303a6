/*
 * Drives the desktop's central pane through a fixture and checks what it draws and what its
 * buttons do. The drawing tests seed rows by SQL, start the desktop, write Desktop fields inside
 * an update that asks for a redraw, then read elements by id for their text, colour or bounds. The
 * click tests go the other way: they press an element and read the Desktop fields it changed.
 * State carries over between steps of a test, so the table tests reset the fields that an earlier
 * case may have left behind. Rows changed in the database after the start need a reload before
 * they count.
 */
#include "desktop/views/main_pane.hpp"

#include "desktop/desktop_fixture.hpp"
#include "desktop/frame/reload.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/shell/window_layout.hpp"

#include <gtest/gtest.h>

#include <functional>

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::PaneFocus;
using desktop::SearchScope;
using desktop::View;

namespace {

// Two shows: s1 with three episodes (one of them started), s2 with none.
constexpr const char* library = R"sql(
    INSERT INTO subscriptions (id, feed_url, title, author, description)
        VALUES ('s1', 'https://feeds.example/1', 'The Show', 'A Host', 'Talk about things.'),
               ('s2', 'https://feeds.example/2', 'Quiet Show', '', '');
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, duration_ms)
        VALUES ('e1', 's1', 'p1', 'First', 'https://cdn.example/1.mp3', '2024-01-03T00:00:00Z', 1800000),
               ('e2', 's1', 'p2', 'Second', 'https://cdn.example/2.mp3', '2024-01-02T00:00:00Z', 1800000),
               ('e3', 's1', 'p3', 'Third', 'https://cdn.example/3.mp3', '2024-01-01T00:00:00Z', 1800000);
    INSERT INTO playback_checkpoints (episode_id, session_id, position_ms) VALUES ('e2', 'x', 60000);
)sql";

// An empty feed means the default address, one per number, that matches no seeded show. Passing a
// seeded show's address makes the entry a subscribed one. Odd numbers have no artist, so entry 1
// has to fall back on its category while entry 0 shows "Artist 0".
directory::ChartShow chart_show(int i, std::string feed = {}) {
    directory::ChartShow s;
    s.id = std::to_string(i);
    s.name = "Chart show " + std::to_string(i);
    s.artist = i % 2 ? "" : "Artist " + std::to_string(i);
    s.category = "Comedy";
    s.feed_url = feed.empty() ? "https://charts.example/" + std::to_string(i) : feed;
    return s;
}

// Each test gets its own desktop, which is not running until start is called. This leaves room to
// add rows first.
class MainPane : public ::testing::Test {
protected:
    // With seeded false the shared rows are left out, which gives an empty library, or one holding
    // only what the test inserted itself beforehand.
    void start(bool seeded = true) {
        if (seeded) f.exec(library);
        f.start();
        f.run_jobs();
    }
    // Sets state as an operation would, then draws.
    void set(const std::function<void(Desktop&, DesktopCx&)>& op) {
        // The redraw is asked for after op has finished, so one drawing shows all its changes
        // together.
        f.update([&](Desktop& d, DesktopCx& cx) {
            op(d, cx);
            cx.notify();
        });
    }
    bool has(std::string_view id) { return f.h().exists(id); }
    std::string text(std::string_view id) { return f.h().text(id); }
    desktop::testing::DesktopFixture f;
};

// show is the id of the show whose page to open. Without it the view itself is opened, which for
// Sources is the grid.
void go(Desktop& d, View v, std::optional<std::string> show, DesktopCx& cx) { desktop::show_view(d, v, std::move(show), cx); }

// Builds a search with the given numbers of hits and touches neither the network nor the library.
// Only the counts and the query matter to the tests; search_for("talk", 2, 5) stands for two
// library hits and five directory ones. A test that needs a pending or failed directory search
// sets that on the result.
desktop::SearchState search_for(std::string query, std::size_t local, std::size_t directory) {
    desktop::SearchState s;
    s.query = std::move(query);
    for (std::size_t i = 0; i < local; ++i) {
        library_search::LibrarySearchHit hit;
        hit.episode.id = "hit" + std::to_string(i);
        hit.episode.title = "Hit";
        s.local_hits.push_back(hit);
    }
    for (std::size_t i = 0; i < directory; ++i) {
        directory::DirectoryShow show;
        show.title = "Dir";
        s.directory_results.push_back(show);
    }
    return s;
}

} // namespace

// Also fixes which state wins when several are set: a preview over a search, and a search over a
// show page.
TEST_F(MainPane, ContentFollowsTheViewAndState) {
    start();
    // The possible bodies of the pane. Each case expects one of them and checks that the other six
    // are absent, so two drawn together would fail.
    const std::vector<std::string> sections = {"show-preview", "search-results-list", "browse-grid", "sources-grid",
                                               "sources-empty", "episode-list", "empty-state"};
    // fills says whether the pane takes the whole row beside the sidebar or keeps its fixed
    // column.
    struct Case {
        std::string name;
        std::function<void(Desktop&, DesktopCx&)> setup;
        std::string section;
        std::vector<std::string> above; // add-feed form, show header, settings panel
        bool fills;
    };
    const Case cases[] = {
        {"continue with a started episode", [](Desktop& d, DesktopCx& cx) { go(d, View::Continue, {}, cx); }, "episode-list", {}, false},
        {"empty queue", [](Desktop& d, DesktopCx& cx) { go(d, View::Queue, {}, cx); }, "empty-state", {}, false},
        {"sources grid", [](Desktop& d, DesktopCx& cx) { go(d, View::Sources, {}, cx); }, "sources-grid", {}, true},
        {"sources grid with the form",
         [](Desktop& d, DesktopCx& cx) {
             go(d, View::Sources, {}, cx);
             d.add_feed_open = true;
         },
         "sources-grid", {"add-feed-form"}, true},
        {"show page", [](Desktop& d, DesktopCx& cx) { go(d, View::Sources, "s1", cx); }, "episode-list", {"show-header"}, false},
        {"show page with settings",
         [](Desktop& d, DesktopCx& cx) {
             go(d, View::Sources, "s1", cx);
             d.show_settings_open = true;
         },
         "episode-list", {"show-header", "show-settings-panel"}, false},
        {"empty show page", [](Desktop& d, DesktopCx& cx) { go(d, View::Sources, "s2", cx); }, "empty-state", {"show-header"}, false},
        {"open show no longer listed",
         [](Desktop& d, DesktopCx& cx) {
             go(d, View::Sources, {}, cx);
             // No show has this id, so the grid is drawn in place of a page. The pane still keeps
             // its fixed column, unlike the plain grid.
             d.active_source = "gone";
         },
         "sources-grid", {}, false},
        {"browse", [](Desktop& d, DesktopCx& cx) { go(d, View::Browse, {}, cx); }, "browse-grid", {}, true},
        {"search in sources",
         [](Desktop& d, DesktopCx& cx) {
             go(d, View::Sources, "s1", cx);
             // The search replaces the whole show page, its header included, and makes the pane
             // fill the row.
             d.search = search_for("talk", 1, 0);
         },
         "search-results-list", {}, true},
        {"preview over a search",
         [](Desktop& d, DesktopCx& cx) {
             go(d, View::Queue, {}, cx);
             d.search = search_for("talk", 1, 0);
             d.show_preview = desktop::ShowPreview{.title = "Previewed"};
         },
         "show-preview", {}, true},
        {"preview over a show page keeps its header",
         [](Desktop& d, DesktopCx& cx) {
             go(d, View::Sources, "s1", cx);
             // Here the header stays above the preview and the pane does not widen, whereas a
             // preview over a search fills the row.
             d.show_preview = desktop::ShowPreview{.title = "Previewed"};
         },
         "show-preview", {"show-header"}, false},
    };
    for (const auto& c : cases) {
        set([&](Desktop& d, DesktopCx& cx) {
            // Earlier cases leave these set. A search kept from one case would hide the body that
            // the next one expects.
            d.search.reset();
            d.show_preview.reset();
            d.add_feed_open = false;
            d.show_settings_open = false;
            c.setup(d, cx);
        });
        for (const auto& s : sections) EXPECT_EQ(has(s), s == c.section) << c.name << ": " << s;
        // These can appear together above the body, so each is compared with the case's list by
        // itself.
        for (const std::string id : {"add-feed-form", "show-header", "show-settings-panel"}) {
            const bool expected = std::find(c.above.begin(), c.above.end(), id) != c.above.end();
            EXPECT_EQ(has(id), expected) << c.name << ": " << id;
        }
        EXPECT_EQ(desktop::views::main_pane_fills_row(f.d(), false), c.fills) << c.name;
        // 380 is the column's width in a window of the fixture's default size. A filling pane has
        // no fixed number to compare with.
        if (!c.fills) EXPECT_EQ(f.h().bounds("main-pane").width, 380) << c.name;
    }
}

TEST_F(MainPane, NarrowWindowAlwaysFillsTheRow) {
    start();
    set([](Desktop& d, DesktopCx& cx) { go(d, View::Continue, {}, cx); });
    EXPECT_EQ(f.h().bounds("main-pane").width, 380);
    // Nothing is changed in the empty set that follows; it only has the pane drawn again at the
    // new size. The sidebar takes 224, so the width to expect is 800 - 224 = 576.
    f.h().window().set_viewport_size({800, 700});
    set([](Desktop&, DesktopCx&) {});
    // The whole width beside the sidebar.
    EXPECT_EQ(f.h().bounds("main-pane").width, 800 - f.d().theme.sidebar_width);
}

// Without subscriptions the form is there although nothing set add_feed_open, and it has no close
// button, as closing it would leave no way on from this page.
TEST_F(MainPane, NoSubscriptionsShowTheFormWithoutCloseAboveTheEmptyPanel) {
    start(false);
    set([](Desktop& d, DesktopCx& cx) { go(d, View::Sources, {}, cx); });
    EXPECT_TRUE(has("add-feed-form"));
    EXPECT_FALSE(has("close-add-feed"));
    EXPECT_TRUE(has("sources-empty"));
    EXPECT_NE(text("sources-empty").find("No podcast sources yet"), std::string::npos);
    EXPECT_EQ(text("submit-add-feed"), "Subscribe");
    set([](Desktop& d, DesktopCx&) { d.refresh_outstanding = 1; });
    // One outstanding refresh is enough to change the button's label, so the label follows the
    // count and not a press of the button.
    EXPECT_EQ(text("submit-add-feed"), "Adding\u2026");
}

TEST_F(MainPane, FocusBarFollowsTheFocusedPane) {
    start();
    const auto& t = f.d().theme;
    set([](Desktop& d, DesktopCx&) { d.focus_pane = PaneFocus::List; });
    EXPECT_EQ(f.h().background("main-pane-focus"), theme::rgba_of(t.accent));
    set([](Desktop& d, DesktopCx&) { d.focus_pane = PaneFocus::Detail; });
    // The bar stays in place and only loses its colour, which is why the press below can still
    // find it.
    EXPECT_EQ(f.h().background("main-pane-focus"), theme::rgba_of(t.transparent));
    // A press in the pane brings the focus back to it.
    f.h().press("main-pane-focus");
    f.h().release("main-pane-focus");
    EXPECT_EQ(f.d().focus_pane, PaneFocus::List);
}

TEST_F(MainPane, ToolbarSaysWhatThePaneShows) {
    start();
    // Wide enough a pane for every title to show whole.
    f.h().window().set_viewport_size({850, 700});
    // texts are looked for as parts of the toolbar's joined text, in no order. present and absent
    // name elements by id, which also covers buttons whose label would match elsewhere.
    struct Case {
        std::string name;
        std::function<void(Desktop&, DesktopCx&)> setup;
        std::vector<std::string> texts;   // in the toolbar
        std::vector<std::string> present; // ids
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"continue", [](Desktop& d, DesktopCx& cx) { go(d, View::Continue, {}, cx); }, {"Continue", "Refresh feeds"},
         {"refresh-feeds"}, {"toolbar-add-feed", "import-opml", "filter-show-all", "back-to-sources"}},
        {"saved", [](Desktop& d, DesktopCx& cx) { go(d, View::Saved, {}, cx); }, {"Saved"}, {"refresh-feeds"}, {"import-opml"}},
        {"refreshing",
         [](Desktop& d, DesktopCx& cx) {
             go(d, View::Queue, {}, cx);
             d.refresh_outstanding = 2;
         },
         {"Refreshing\u2026"}, {"refresh-feeds"}, {}},
        {"sources grid", [](Desktop& d, DesktopCx& cx) { go(d, View::Sources, {}, cx); }, {"Sources", "Add by URL", "Import", "Export"},
         {"refresh-feeds", "toolbar-add-feed", "import-opml", "export-opml"}, {"back-to-sources"}},
        {"show page", [](Desktop& d, DesktopCx& cx) { go(d, View::Sources, "s1", cx); }, {"Sources", "The Show", "Current", "All", "c"},
         {"back-to-sources", "filter-show-current", "filter-show-all", "refresh-feeds"}, {"toolbar-add-feed", "import-opml", "export-opml"}},
        {"open show not listed",
         [](Desktop& d, DesktopCx& cx) {
             go(d, View::Sources, {}, cx);
             // An id that matches no show leaves the toolbar with its title only: no way back, and
             // none of the buttons that belong to the grid.
             d.active_source = "gone";
         },
         {"Sources"}, {"refresh-feeds"}, {"back-to-sources", "toolbar-add-feed", "import-opml"}},
        {"browse top", [](Desktop& d, DesktopCx& cx) { go(d, View::Browse, {}, cx); d.browse.genre_stack.clear(); },
         {"Top podcasts", "United States", "Search", "/", "Add by URL"}, {"browse-country", "browse-search", "toolbar-add-feed"},
         {"browse-up", "refresh-feeds", "import-opml"}},
        {"browse one deep",
         [](Desktop& d, DesktopCx& cx) {
             go(d, View::Browse, {}, cx);
             d.browse.genre_stack = {1301};
         },
         {"Top podcasts", "Arts", "Esc"}, {"browse-up"}, {}},
        {"browse two deep with a chart",
         [](Desktop& d, DesktopCx& cx) {
             go(d, View::Browse, {}, cx);
             // The title joins the two levels of the stack, and the number in "Top 3" is the count
             // of entries, not a fixed chart size.
             d.browse.genre_stack = {1301, 1482};
             d.chart_loading = false;
             d.browse.chart_entries = {chart_show(0), chart_show(1), chart_show(2)};
         },
         {"Arts \u203a Books", "Top 3"}, {"browse-up"}, {}},
        {"browse in another country",
         [](Desktop& d, DesktopCx& cx) {
             go(d, View::Browse, {}, cx);
             // A country without a name to show appears as its code in capitals, while "us" reads
             // "United States".
             d.directory_country = "nz";
         },
         {"NZ"}, {"browse-country"}, {}},
        {"preview from browse",
         [](Desktop& d, DesktopCx& cx) {
             go(d, View::Browse, {}, cx);
             d.browse.genre_stack = {1301};
             // The way back is labelled with the genre the preview was opened from, and the
             // buttons that act on the chart give way to it.
             d.show_preview = desktop::ShowPreview{.title = "Previewed Show"};
         },
         {"Arts", "Previewed Show", "Esc"}, {"back-to-search-results"}, {"browse-country", "browse-search", "toolbar-add-feed", "browse-up"}},
        {"preview from a search",
         [](Desktop& d, DesktopCx& cx) {
             go(d, View::Continue, {}, cx);
             d.search = search_for("talk", 2, 0);
             // With a search behind the preview the way back reads "Results". Clear stays, but the
             // scope buttons go.
             d.show_preview = desktop::ShowPreview{.title = "Previewed Show"};
         },
         {"Results", "Previewed Show", "Clear"}, {"back-to-search-results", "toolbar-clear-search"}, {"search-scope-All", "refresh-feeds"}},
        {"search with hits in the library scope",
         [](Desktop& d, DesktopCx&) {
             d.search = search_for("talk", 2, 5);
             // A directory search still under way does not hide the count here, because the
             // Library scope counts only the two local hits.
             d.search->directory_in_flight = true;
             d.search_scope = SearchScope::Library;
         },
         {"Search \u00b7 talk", "2 found", "All", "Library", "Directory", "Tab", "Clear"},
         {"search-scope-All", "search-scope-Library", "search-scope-Directory", "toolbar-clear-search"}, {"refresh-feeds"}},
        {"search with every hit counted",
         [](Desktop& d, DesktopCx&) {
             d.search = search_for("talk", 2, 5);
             // Both sources count in this scope: 2 + 5 = 7.
             d.search_scope = SearchScope::All;
         },
         {"7 found"}, {}, {}},
        {"search of the directory only",
         [](Desktop& d, DesktopCx&) {
             d.search = search_for("talk", 2, 5);
             d.search_scope = SearchScope::Directory;
         },
         {"5 found"}, {}, {}},
    };
    for (const auto& c : cases) {
        set([&](Desktop& d, DesktopCx& cx) {
            // genre_stack is not reset here, so a case that depends on the depth has to set or
            // clear it itself. The search cases do not switch the view and run on whichever one
            // the case before them left.
            d.search.reset();
            d.show_preview.reset();
            d.refresh_outstanding = 0;
            d.search_scope = SearchScope::All;
            d.directory_country = "us";
            c.setup(d, cx);
        });
        const std::string bar = text("pane-toolbar");
        for (const auto& s : c.texts) EXPECT_NE(bar.find(s), std::string::npos) << c.name << ": " << s << " in " << bar;
        for (const auto& id : c.present) EXPECT_TRUE(has(id)) << c.name << ": " << id;
        for (const auto& id : c.absent) EXPECT_FALSE(has(id)) << c.name << ": " << id;
    }
}

// Measures the laid-out text and not the string handed to it, since what matters is how much of
// the title is drawn.
TEST_F(MainPane, AToolbarTitleWithoutRoomForAWordIsLeftOut) {
    start();
    set([](Desktop& d, DesktopCx& cx) { go(d, View::Sources, "s1", cx); });
    // The title's text element: the last child of the toolbar's left half.
    auto title = [&]() -> const ui::Node& {
        // Found by position, as the title has no id of its own. A new element at the end of the
        // left half would break this lookup.
        const ui::Node& left = *f.h().get("pane-toolbar").children.at(0);
        return *left.children.back()->children.at(0);
    };
    // The first line as drawn, with the ellipsis when the text was cut.
    auto shown = [&] { return title().block->lines.at(0).line->text; };
    // Resizes first and renames after, so the drawing that set asks for uses both. The back and
    // refresh buttons have to survive at each width, whatever happens to the title.
    auto with = [&](std::string name, float window) {
        f.h().window().set_viewport_size({window, 700});
        set([&](Desktop& d, DesktopCx&) {
            for (auto& s : d.subscriptions)
                if (s.id == "s1") s.title = name;
        });
        EXPECT_TRUE(has("back-to-sources"));
        EXPECT_TRUE(has("refresh-feeds"));
    };
    const std::string long_title = "The Daily Brief of Everything Under the Sun";
    // A narrow window gives the pane the whole row: the title shows, cut with "…" when long.
    with("The Show", 850);
    EXPECT_EQ(shown(), "The Show");
    with(long_title, 850);
    EXPECT_TRUE(shown().ends_with("\u2026")) << shown();
    // Also demands that at least "The Daily Br" is left. With less, the first twelve bytes would
    // take in part of the ellipsis and no longer match the start of the title.
    EXPECT_TRUE(long_title.starts_with(shown().substr(0, 12))) << shown();
    // A wide one gives the show page its fixed column beside the detail pane: beside the back
    // button, the filter and "Refresh feeds" there is no room for a word, and no stub is shown.
    with(long_title, 1220);
    // The element is still there with an empty line, and the truncated mark below tells this from
    // a title that was empty to begin with.
    EXPECT_EQ(shown(), "");
    EXPECT_TRUE(title().block->truncated);
}

// A total is shown only when it is complete. In the All scope it needs the directory's share, in
// the Library scope it does not.
TEST_F(MainPane, SearchCountHidesWhileTheDirectoryIsOutstanding) {
    start();
    // The first round has the directory still pending, the second has it failed. Both leave its
    // share unknown and have to hide the count alike.
    for (const bool failed : {false, true}) {
        set([&](Desktop& d, DesktopCx&) {
            d.search = search_for("talk", 3, 0);
            d.search->directory_in_flight = !failed;
            if (failed) d.search->directory_error = "offline";
            d.search_scope = SearchScope::All;
        });
        EXPECT_EQ(text("pane-toolbar").find("found"), std::string::npos) << failed;
        set([](Desktop& d, DesktopCx&) { d.search_scope = SearchScope::Library; });
        EXPECT_NE(text("pane-toolbar").find("3 found"), std::string::npos) << failed;
    }
    set([](Desktop& d, DesktopCx&) { d.search = search_for("nothing", 0, 0); });
    // The scope is still Library from the last round, so it is the zero and not the directory that
    // hides the count here.
    EXPECT_EQ(text("pane-toolbar").find("found"), std::string::npos);
}

TEST_F(MainPane, ActiveSegmentsAreTinted) {
    start();
    const auto& t = f.d().theme;
    set([](Desktop& d, DesktopCx& cx) {
        go(d, View::Sources, "s1", cx);
        // Set after the view switch, so that the test and not the switch decides which segment is
        // active.
        d.current_only = true;
    });
    EXPECT_EQ(f.h().background("filter-show-current"), theme::rgba_of(t.accent_tint));
    EXPECT_EQ(f.h().background("filter-show-all"), theme::rgba_of(t.hover));
    set([](Desktop& d, DesktopCx&) {
        d.search = search_for("talk", 1, 0);
        // The search covers the show page, so its scope buttons take the place of the filter's.
        d.search_scope = SearchScope::Directory;
    });
    EXPECT_EQ(f.h().background("search-scope-Directory"), theme::rgba_of(t.accent_tint));
    EXPECT_EQ(f.h().text_color("search-scope-All"), theme::rgba_of(t.dark_foreground));
}

TEST_F(MainPane, EmptyStatePanels) {
    struct Case {
        bool seeded;
        View view;
        std::optional<std::string> show;
        std::vector<std::string> texts;
        std::vector<std::string> buttons;
    };
    // Without subscriptions Queue and Saved share one panel with two ways to get started, while
    // Continue points to Sources. With shows in the library, each view gives its own reason and a
    // single, secondary button.
    const Case cases[] = {
        {false, View::Continue, {}, {"Nothing in progress", "Go to Sources"}, {"empty-continue-sources"}},
        {false, View::Queue, {}, {"No podcasts subscribed", "Subscribe to an RSS feed", "Add a podcast", "Import OPML"},
         {"empty-add-podcast", "empty-import-opml"}},
        {false, View::Saved, {}, {"No podcasts subscribed"}, {"empty-add-podcast", "empty-import-opml"}},
        {true, View::Queue, {}, {"Queue is empty", "Select an episode and add it to your queue."}, {"empty-secondary-add-podcast"}},
        {true, View::Saved, {}, {"No saved episodes", "Save episodes you want to revisit later."}, {"empty-secondary-add-podcast"}},
        {true, View::Sources, "s2", {"No episodes", "This feed has not published any playable episodes."},
         {"empty-secondary-add-podcast"}},
    };
    for (const auto& c : cases) {
        // Each case needs its own desktop, because the rows have to be there before the start. The
        // class's own fixture is not started in this test.
        desktop::testing::DesktopFixture g;
        if (c.seeded) {
            g.exec(library);
            g.exec("DELETE FROM playback_checkpoints");
        }
        g.start();
        g.update([&](Desktop& d, DesktopCx& cx) { go(d, c.view, c.show, cx); });
        // Ends the test when the panel is missing, as its text is read on the next line. The
        // view's title says which case it was.
        ASSERT_TRUE(g.h().exists("empty-state")) << desktop::views::view_title(c.view);
        const std::string shown = g.h().text("empty-state");
        for (const auto& s : c.texts) EXPECT_NE(shown.find(s), std::string::npos) << s << " in " << shown;
        for (const auto& b : c.buttons) EXPECT_TRUE(g.h().exists(b)) << b;
    }
}

// The clicks follow one another on the same desktop, so the view is switched back before each one.
TEST_F(MainPane, EmptyStateButtonsLeadOn) {
    start(false);
    set([](Desktop& d, DesktopCx& cx) { go(d, View::Queue, {}, cx); });
    f.h().click("empty-add-podcast");
    EXPECT_EQ(f.d().view, View::Sources);
    EXPECT_TRUE(f.d().add_feed_open);
    // Opening the form is not enough: the input has the focus too, so an address can be typed at
    // once.
    EXPECT_TRUE(f.d().add_feed_input.read().focus_handle.is_focused(f.h().window()));

    set([](Desktop& d, DesktopCx& cx) { go(d, View::Continue, {}, cx); });
    f.h().click("empty-continue-sources");
    EXPECT_EQ(f.d().view, View::Sources);
    EXPECT_FALSE(f.d().active_source);

    set([](Desktop& d, DesktopCx& cx) { go(d, View::Queue, {}, cx); });
    f.h().click("empty-import-opml");
    // The list must not be empty when its last title is read. The harness records the dialog's
    // title and no file is chosen.
    ASSERT_FALSE(f.h().platform().dialog_titles.empty());
    EXPECT_EQ(f.h().platform().dialog_titles.back(), "Import subscriptions (OPML)");
}

// The label follows three rules: a failure comes before any count, no episodes reads "Subscribed",
// and one episode takes the singular.
TEST_F(MainPane, SourceCardsCountEpisodesAndShowFailures) {
    EXPECT_EQ(desktop::views::source_status_text(0, false), "Subscribed");
    EXPECT_EQ(desktop::views::source_status_text(1, false), "1 episode");
    EXPECT_EQ(desktop::views::source_status_text(2, false), "2 episodes");
    EXPECT_EQ(desktop::views::source_status_text(1000, false), "1000 episodes");
    EXPECT_EQ(desktop::views::source_status_text(5, true), "Feed error");

    start();
    set([](Desktop& d, DesktopCx& cx) { go(d, View::Sources, {}, cx); });
    EXPECT_NE(text("source-card-s1").find("3 episodes"), std::string::npos);
    EXPECT_NE(text("source-card-s2").find("Subscribed"), std::string::npos);
    set([](Desktop& d, DesktopCx&) { d.refresh_failures["s1"] = "Couldn't refresh"; });
    // The failure is filed under the show's id. The card carries the short label only, and the
    // reason in the stored text is kept off it.
    EXPECT_NE(text("source-card-s1").find("Feed error"), std::string::npos);
    EXPECT_EQ(text("source-card-s1").find("Couldn't"), std::string::npos);
}

// Changes only the focus between the two checks, so a lost tint cannot come from a changed
// selection.
TEST_F(MainPane, SourceCardSelectionShowsOnlyWhileThePaneHasTheFocus) {
    start();
    const auto& t = f.d().theme;
    set([](Desktop& d, DesktopCx& cx) {
        go(d, View::Sources, {}, cx);
        d.sources_selection = 1;
        d.focus_pane = PaneFocus::List;
    });
    // The selection is an index into this list, so the ids are taken from it and not from the
    // order of the SQL rows.
    const std::string second = "source-card-" + f.d().subscriptions[1].id;
    const std::string first = "source-card-" + f.d().subscriptions[0].id;
    EXPECT_EQ(f.h().background(second), theme::rgba_of(t.accent_tint));
    EXPECT_EQ(f.h().background(first), theme::rgba_of(t.dark_background));
    set([](Desktop& d, DesktopCx&) { d.focus_pane = PaneFocus::Sidebar; });
    EXPECT_EQ(f.h().background(second), theme::rgba_of(t.dark_background));
}

TEST_F(MainPane, SourcesGridBuildsOnlyTheLinesInView) {
    // Sixty shows, s00 to s59, are far more than one window holds. The shared rows are then left
    // out by start(false), which keeps the count exact.
    f.exec(R"sql(
        WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 59)
        INSERT INTO subscriptions (id, feed_url, title) SELECT printf('s%02d', i), 'https://feeds.example/' || i, 'Show ' || i FROM n;
    )sql");
    start(false);
    set([](Desktop& d, DesktopCx& cx) {
        go(d, View::Sources, {}, cx);
        d.focus_pane = PaneFocus::List;
    });
    ASSERT_EQ(f.d().subscriptions.size(), 60u);
    // 1220 wide: 996 beside the sidebar, 948 inside the padding, 5 cards of 168 with 20 between.
    const std::size_t columns = window_layout::sources_grid_columns(1220, f.d().theme);
    // Five cards need 5 * 168 + 4 * 20 = 920, which fits in 948. A sixth would need 1108.
    EXPECT_EQ(columns, 5u);
    std::size_t built = 0;
    for (const auto& s : f.d().subscriptions) built += has("source-card-" + s.id);
    EXPECT_GT(built, 0u);
    EXPECT_LT(built, 60u);
    // Lines are built whole, so the number of cards on screen is a multiple of five. This holds
    // only while the last line is full, as it is with sixty shows.
    EXPECT_EQ(built % columns, 0u);
    const std::string last = "source-card-" + f.d().subscriptions.back().id;
    EXPECT_FALSE(has(last));
    // Cards of one line share its top; the next line starts below.
    const std::string first = "source-card-" + f.d().subscriptions[0].id;
    const std::string beside = "source-card-" + f.d().subscriptions[4].id;
    const std::string below = "source-card-" + f.d().subscriptions[5].id;
    // With five to a line, cards 0 and 4 are the ends of the first line and card 5 opens the
    // second.
    EXPECT_EQ(f.h().bounds(first).y, f.h().bounds(beside).y);
    EXPECT_GT(f.h().bounds(below).y, f.h().bounds(first).bottom());

    // The keyboard's last card brings its line into view.
    f.update([](Desktop& d, DesktopCx& cx) { desktop::move_selection(d, commands::ListMotion::Last, 8, cx); });
    EXPECT_EQ(f.d().sources_selection, std::optional<std::size_t>(59));
    EXPECT_TRUE(has(last));
    EXPECT_EQ(f.h().background(last), theme::rgba_of(f.d().theme.accent_tint));
    // Scrolling to the end drops the first line again, so the grid does not keep what it once
    // built.
    EXPECT_FALSE(has(first));
}

TEST_F(MainPane, SourceCardOpensItsShowAndTrashAsksFirst) {
    start();
    set([](Desktop& d, DesktopCx& cx) {
        go(d, View::Sources, {}, cx);
        // The focus starts elsewhere, so that the check after the click on the card proves that
        // the click moved it.
        d.focus_pane = PaneFocus::Sidebar;
    });
    // The test does not rely on the order in which the shows were loaded; it looks up where s1
    // stands.
    const std::size_t index = f.d().subscriptions[0].id == "s1" ? 0 : 1;

    f.h().click("unsubscribe-s1");
    // One press only arms the button. The show is still in the library, so its card can be clicked
    // below.
    EXPECT_EQ(f.d().pending_unsubscribe, std::optional<std::string>("s1"));
    EXPECT_FALSE(f.d().active_source); // the trash button keeps the click from the card
    EXPECT_NE(f.d().status.notice.value_or("").find("Press Unsubscribe again"), std::string::npos);
    f.h().click("unsubscribe-s2");
    EXPECT_EQ(f.d().pending_unsubscribe, std::optional<std::string>("s2")); // only the last is armed

    f.h().click("source-card-s1");
    EXPECT_EQ(f.d().active_source, std::optional<std::string>("s1"));
    // Opening by mouse also moves the grid's selection to the card.
    EXPECT_EQ(f.d().sources_selection, std::optional<std::size_t>(index));
    EXPECT_EQ(f.d().focus_pane, PaneFocus::List);
    EXPECT_FALSE(f.d().pending_unsubscribe); // a view switch disarms it
    EXPECT_TRUE(f.d().focus.is_focused(f.h().window()));
}

// Follows one show page through its buttons, then opens a show without episodes.
TEST_F(MainPane, ShowHeaderButtons) {
    start();
    set([](Desktop& d, DesktopCx& cx) { go(d, View::Sources, "s1", cx); });
    const std::string header = text("show-header");
    for (const char* s : {"The Show", "A Host", "Talk about things.", "3 unplayed", "Settings", "o", "Unsubscribe"})
        EXPECT_NE(header.find(s), std::string::npos) << s;
    f.h().click("toggle-show-settings");
    // The panel, the flag and the button's label have to change together, as one button both opens
    // and closes the panel.
    EXPECT_TRUE(f.d().show_settings_open);
    EXPECT_TRUE(has("show-settings-panel"));
    EXPECT_NE(text("toggle-show-settings").find("Hide settings"), std::string::npos);
    EXPECT_NE(text("show-settings-panel").find("Choose"), std::string::npos);
    f.h().click("unsubscribe-active-source");
    // The header's button arms the same field as the trash button on a card, so one rule covers
    // both.
    EXPECT_EQ(f.d().pending_unsubscribe, std::optional<std::string>("s1"));
    f.h().click("back-to-sources");
    EXPECT_FALSE(f.d().active_source);
    // Leaving the page closes the settings as well, so they do not stand open on the next show.
    EXPECT_FALSE(f.d().show_settings_open);

    set([](Desktop& d, DesktopCx& cx) { go(d, View::Sources, "s2", cx); });
    // A show without episodes has nothing unplayed, and so it gets the same words as one that was
    // heard to the end.
    EXPECT_NE(text("show-header").find("All played"), std::string::npos);
}

TEST_F(MainPane, FilterSegmentsRebuildOnlyOnChange) {
    start();
    // Written straight to the database after the start, so the loaded lists do not know of it
    // until the reload below.
    f.exec("UPDATE episodes SET played = 1 WHERE id = 'e3'");
    set([](Desktop& d, DesktopCx& cx) {
        // A failure here leaves only the lambda and not the test. The size check after it then
        // stops the test.
        ASSERT_TRUE(desktop::reload_library(d));
        go(d, View::Sources, "s1", cx);
        d.current_only = false;
        // The list is built from the loaded episodes and the filter, so it has to follow both the
        // reload and the change of current_only.
        desktop::rebuild_episode_list(d);
        // Takes the focus away from the list, so that the first click, which changes nothing else,
        // still has something to show.
        d.focus_pane = PaneFocus::Sidebar;
    });
    ASSERT_EQ(f.d().episode_list.size(), 3u);
    f.h().click("filter-show-all"); // already All: nothing changes, the focus still returns
    EXPECT_FALSE(f.d().current_only);
    EXPECT_EQ(f.d().episode_list.size(), 3u);
    EXPECT_TRUE(f.d().focus.is_focused(f.h().window()));

    f.h().click("filter-show-current");
    EXPECT_TRUE(f.d().current_only);
    EXPECT_EQ(f.d().episode_list.size(), 2u); // the played one is left out
    f.h().click("filter-show-all");
    EXPECT_EQ(f.d().episode_list.size(), 3u);
}

// The three panels exclude one another, and with entries in the chart none of them is drawn.
TEST_F(MainPane, BrowseGridStates) {
    start();
    struct Case {
        std::string name;
        std::function<void(Desktop&)> setup;
        std::string panel; // "browse-loading", "browse-error", "browse-empty" or "" for cards
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"loading at the top", [](Desktop& d) { d.chart_loading = true; }, "browse-loading",
         {"Categories", "Loading Top podcasts \u00b7 United States\u2026"}},
        {"loading a genre in an unknown country",
         [](Desktop& d) {
             d.chart_loading = true;
             d.browse.genre_stack = {1489};
             // No country has this code, so the text falls back on the code in capitals, also in
             // the middle of the loading message.
             d.directory_country = "zz";
         },
         "browse-loading", {"In News", "Loading News \u00b7 ZZ\u2026"}},
        {"empty chart", [](Desktop&) {}, "browse-empty", {"The directory lists no shows for this chart."}},
        {"failed chart",
         [](Desktop& d) { d.browse.chart_error = "download chart: timed out"; },
         "browse-error",
         {"Could not load this chart", "download chart: timed out", "no saved copy of", "Retry", "Subscribe by URL"}},
        {"loaded", [](Desktop& d) { d.browse.chart_entries = {chart_show(0), chart_show(1)}; }, "", {"Chart show 0", "Artist 0"}},
    };
    for (const auto& c : cases) {
        set([&](Desktop& d, DesktopCx& cx) {
            go(d, View::Browse, {}, cx);
            // Cleared after the view switch and before the case's own setup, so each case starts
            // from an empty, settled chart at the top level. The empty chart case needs no more
            // than this.
            d.browse.genre_stack.clear();
            d.browse.chart_entries.clear();
            d.browse.chart_error.reset();
            d.chart_loading = false;
            d.directory_country = "us";
            c.setup(d);
        });
        for (const std::string id : {"browse-loading", "browse-error", "browse-empty"})
            EXPECT_EQ(has(id), id == c.panel) << c.name << ": " << id;
        const std::string grid = text("browse-grid");
        for (const auto& s : c.texts) EXPECT_NE(grid.find(s), std::string::npos) << c.name << ": " << s << " in " << grid;
    }
    // Inside a genre without sub-genres there is no heading and no chip.
    set([](Desktop& d, DesktopCx&) {
        d.browse.genre_stack = {1318};
        d.browse.chart_entries = {chart_show(0)};
    });
    EXPECT_FALSE(has("browse-genres"));
    EXPECT_TRUE(has("browse-show-0"));
}

TEST_F(MainPane, RetryHintShowsOnlyPastTheChips) {
    start();
    set([](Desktop& d, DesktopCx& cx) {
        go(d, View::Browse, {}, cx);
        d.chart_loading = false;
        d.browse.chart_error = "offline";
        // The 19 top-level chips take positions 0 to 18, so 3 is one of them and Enter would open
        // a genre.
        d.browse_selection = 3; // a chip
    });
    EXPECT_EQ(text("browse-retry").find("Enter"), std::string::npos);
    set([](Desktop& d, DesktopCx&) { d.browse_selection = 19; });
    EXPECT_NE(text("browse-retry").find("Enter"), std::string::npos);
    const auto generation = f.d().chart_generation;
    f.h().click("browse-retry");
    // A retry begins a new load: the generation goes up by one and the loading panel takes the
    // place of the error.
    EXPECT_EQ(f.d().chart_generation, generation + 1);
    EXPECT_TRUE(f.d().chart_loading);
    EXPECT_TRUE(has("browse-loading"));
}

TEST_F(MainPane, BrowseChipsAndCardsWorkThroughClicks) {
    start();
    const auto& t = f.d().theme;
    set([](Desktop& d, DesktopCx& cx) {
        go(d, View::Browse, {}, cx);
        d.chart_loading = false;
        d.browse.chart_entries.clear();
        // Entry 3 gets the feed address of the seeded show s1. That address is all the two have in
        // common, as the entry's own id is "3".
        for (int i = 0; i < 10; ++i) d.browse.chart_entries.push_back(chart_show(i, i == 3 ? "https://feeds.example/1" : ""));
        d.browse_selection = 19;
        d.focus_pane = PaneFocus::List;
    });
    // Entry ids count the chart, not the grid; the first entry sits behind the 19 chips.
    EXPECT_TRUE(has("browse-show-0"));
    EXPECT_TRUE(has("browse-show-9"));
    EXPECT_EQ(f.h().background("browse-show-0"), theme::rgba_of(t.accent_tint));
    EXPECT_EQ(f.h().background("browse-show-1"), theme::rgba_of(t.dark_background));
    // The odd entries have no artist: their category stands in.
    EXPECT_NE(text("browse-show-1").find("Comedy"), std::string::npos);
    set([](Desktop& d, DesktopCx&) { d.focus_pane = PaneFocus::Detail; });
    // Moving the focus to the detail pane drops the tint, although the selected position has not
    // changed.
    EXPECT_EQ(f.h().background("browse-show-0"), theme::rgba_of(t.dark_background));

    // A subscribed entry opens the show's own page.
    f.h().click("browse-show-3");
    // The click selects before it opens: 19 chips plus entry 3 gives 22.
    EXPECT_EQ(f.d().browse_selection, 22u);
    EXPECT_EQ(f.d().focus_pane, PaneFocus::List);
    EXPECT_EQ(f.d().view, View::Sources);
    EXPECT_EQ(f.d().active_source, std::optional<std::string>("s1"));

    // News (7 sub-genres): its chips, then its chart, with the first entry selected.
    set([](Desktop& d, DesktopCx& cx) { go(d, View::Browse, {}, cx); });
    f.h().click("browse-genre-1489");
    EXPECT_EQ(f.d().browse.genre_stack, std::vector<std::uint32_t>{1489});
    // Seven chips take positions 0 to 6, so 7 is the first place in the chart, chosen although the
    // chart is still loading.
    EXPECT_EQ(f.d().browse_selection, 7u);
    EXPECT_TRUE(f.d().chart_loading);
    EXPECT_NE(text("browse-genres").find("In News"), std::string::npos);
    EXPECT_TRUE(has("browse-genre-1528")); // Tech News
    EXPECT_TRUE(f.d().focus.is_focused(f.h().window()));

    f.h().click("browse-up");
    EXPECT_TRUE(f.d().browse.genre_stack.empty());
    // Going up selects the chip of the genre just left, so the way back keeps one's place.
    EXPECT_EQ(f.d().browse_selection, 11u); // News among the top-level genres
    EXPECT_FALSE(has("browse-up"));
}

// A walk through the toolbar's buttons on one desktop, each checked by the state it changes. The
// order matters, since each button has to be on screen when it is clicked.
TEST_F(MainPane, ToolbarButtonsRunTheirOperations) {
    start();
    set([](Desktop& d, DesktopCx& cx) { go(d, View::Sources, "s1", cx); });
    f.h().click("back-to-sources");
    EXPECT_EQ(f.d().view, View::Sources);
    EXPECT_FALSE(f.d().active_source);

    f.h().click("toolbar-add-feed");
    EXPECT_TRUE(f.d().add_feed_open);
    // The same form as in the empty library, but here the toolbar opened it and it can be closed.
    // The two checks below show that closing hands the focus back to the desktop.
    EXPECT_TRUE(f.d().add_feed_input.read().focus_handle.is_focused(f.h().window()));
    f.h().click("close-add-feed");
    EXPECT_FALSE(f.d().add_feed_open);
    EXPECT_TRUE(f.d().focus.is_focused(f.h().window()));

    f.h().click("export-opml");
    // The save dialog's request is recorded by the test platform, and nothing more of the export
    // is checked here.
    ASSERT_TRUE(f.h().platform().last_save);
    f.h().click("refresh-feeds");
    // One for each of the two seeded shows. No jobs are run between the click and the check, so
    // the count has not gone down yet.
    EXPECT_EQ(f.d().refresh_outstanding, 2u);

    set([](Desktop& d, DesktopCx& cx) { go(d, View::Browse, {}, cx); });
    f.h().click("browse-search");
    EXPECT_TRUE(f.d().search_input.read().focus_handle.is_focused(f.h().window()));
    f.h().click("browse-country");
    // The country is chosen in the settings, so this button opens them and has no menu of its own.
    EXPECT_TRUE(f.d().settings_open);

    set([](Desktop& d, DesktopCx&) {
        // Closed by hand before the next buttons are tried, as the click above left the settings
        // open.
        d.settings_open = false;
        d.search = search_for("talk", 1, 0);
        d.show_preview = desktop::ShowPreview{.title = "Previewed"};
    });
    f.h().click("back-to-search-results");
    // Going back removes only the preview. The search behind it was kept the whole time and is on
    // screen again.
    EXPECT_FALSE(f.d().show_preview);
    EXPECT_TRUE(f.d().search);
    f.h().click("search-scope-Library");
    EXPECT_EQ(f.d().search_scope, SearchScope::Library);
    f.h().click("toolbar-clear-search");
    EXPECT_FALSE(f.d().search);
    // Clearing also puts the scope back to All, so the next search does not start with the
    // narrower scope chosen here.
    EXPECT_EQ(f.d().search_scope, SearchScope::All);
}
