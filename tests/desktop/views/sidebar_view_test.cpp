// The sidebar as the window draws it: the library switcher, the search row, the navigation
// entries, the show rows in their states, and what its clicks and presses do.

#include "desktop/frame/reload.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/library/sidebar.hpp"
#include "desktop/desktop_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::PaneFocus;
using desktop::View;
using desktop::testing::DesktopFixture;
using theme::rgba_of;

// Alpha with two unplayed episodes, Beta caught up, Gamma with one unplayed episode.
constexpr const char* three_shows = R"sql(
    INSERT INTO subscriptions (id, feed_url, title) VALUES
      ('a', 'https://a.example/f', 'Alpha'), ('b', 'https://b.example/f', 'Beta'), ('g', 'https://g.example/f', 'Gamma');
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, played, current) VALUES
      ('a1', 'a', '1', 'A one', 'https://a.example/1.mp3', '2024-05-01T00:00:00Z', 0, 1),
      ('a2', 'a', '2', 'A two', 'https://a.example/2.mp3', '2024-05-02T00:00:00Z', 0, 1),
      ('b1', 'b', '1', 'B one', 'https://b.example/1.mp3', '2024-06-01T00:00:00Z', 1, 1),
      ('g1', 'g', '1', 'G one', 'https://g.example/1.mp3', '2024-04-01T00:00:00Z', 0, 1);
)sql";

struct SidebarFixture : DesktopFixture {
    SidebarFixture() {
        exec(three_shows);
        start();
    }
    template <class F>
    void change(F&& f) {
        update([&](Desktop& desk, DesktopCx& cx) {
            f(desk);
            cx.notify();
        });
    }
    const theme::Theme& t() { return d().theme; }
    ui::Rgba border_of(std::string_view id) { return h().get(id).style.border_color; }
    // The colour of a show row's title: the second child of the row's left group.
    ui::Rgba title_color(std::string_view id) {
        const ui::Node& left = *h().get(id).children.at(0);
        const ui::Node& title = *left.children.at(1);
        return title.text_style ? title.text_style->color : ui::Rgba{};
    }
};

} // namespace

TEST(SidebarView, NavigationEntriesShowCountsAndTheActiveView) {
    SidebarFixture f;
    f.change([](Desktop& d) {
        d.view = View::Queue;
        d.counts.queued = 1234;
        d.counts.in_progress = 0;
        d.focus_pane = PaneFocus::Sidebar;
    });
    auto& h = f.h();
    EXPECT_EQ(h.text("nav-Queue"), "Queue\n1234\n2") << "counts in full, no separator, then the key";
    EXPECT_EQ(h.text("nav-Continue"), "Continue\n1") << "a count of zero shows nothing";
    EXPECT_EQ(h.text("nav-Browse"), "Browse\n5");
    EXPECT_EQ(h.background("nav-Queue"), rgba_of(f.t().accent_tint));
    EXPECT_EQ(f.border_of("nav-Queue"), rgba_of(f.t().accent)) << "the sidebar has the focus";
    EXPECT_EQ(h.background("sidebar-focus-strip"), rgba_of(f.t().accent));
    EXPECT_EQ(h.background("nav-Saved"), rgba_of(f.t().transparent));

    f.change([](Desktop& d) { d.focus_pane = PaneFocus::List; });
    EXPECT_EQ(f.border_of("nav-Queue"), rgba_of(f.t().focus_ring));
    EXPECT_EQ(h.background("sidebar-focus-strip"), rgba_of(f.t().transparent));

    // Sources is not the active entry while a show page is open; it is on the overview.
    f.change([](Desktop& d) {
        d.view = View::Sources;
        d.active_source = "a";
    });
    EXPECT_EQ(h.background("nav-Sources"), rgba_of(f.t().transparent));
    f.change([](Desktop& d) { d.active_source.reset(); });
    EXPECT_EQ(h.background("nav-Sources"), rgba_of(f.t().accent_tint));

    // A search: no entry is active, and the clear button stands in for the "/" hint.
    EXPECT_FALSE(h.exists("sidebar-clear-search"));
    f.change([](Desktop& d) { d.search = desktop::SearchState{.query = "x"}; });
    EXPECT_EQ(h.background("nav-Sources"), rgba_of(f.t().transparent));
    EXPECT_TRUE(h.exists("sidebar-clear-search"));
}

TEST(SidebarView, LibrarySwitcherByRegistry) {
    SidebarFixture f;
    auto& h = f.h();
    const std::string open_id = f.d().library_id;
    EXPECT_FALSE(h.exists("library-switcher")) << "one library: nothing to switch";

    f.change([](Desktop& d) { d.library_switcher_open = true; });
    ASSERT_TRUE(h.exists("library-entry-" + open_id));
    EXPECT_TRUE(h.text("library-entry-" + open_id).ends_with("\ncurrent"));
    EXPECT_TRUE(h.text("library-switcher").ends_with("▴"));

    f.change([](Desktop& d) {
        d.library_switcher_open = false;
        d.registry.server_only.push_back({.id = "srv", .name = "Work"});
    });
    EXPECT_TRUE(h.text("library-switcher").ends_with("▾"));
    EXPECT_FALSE(h.exists("library-server-srv")) << "folded";
    f.h().click("library-switcher");
    EXPECT_TRUE(f.d().library_switcher_open);
    EXPECT_EQ(h.text("library-server-srv"), "Work\nnot on this device");
    const auto ids = h.child_ids("library-switcher-block");
    EXPECT_LT(std::find(ids.begin(), ids.end(), "library-entry-" + open_id), std::find(ids.begin(), ids.end(), "library-server-srv"));

    // The open library missing from the registry: "Personal", and nothing is tagged current.
    f.change([](Desktop& d) { d.library_id = "gone"; });
    EXPECT_TRUE(h.text("library-switcher").starts_with("Library: Personal"));
    EXPECT_EQ(h.text("library-entry-" + open_id).find("current"), std::string::npos);
}

TEST(SidebarView, ShowRowsByState) {
    SidebarFixture f;
    auto& h = f.h();
    f.change([](Desktop& d) {
        d.view = View::Sources;
        d.active_source = "a";
        d.focus_pane = PaneFocus::Sidebar;
        d.refresh_failures["g"] = "Couldn't refresh";
    });
    const auto& t = f.t();
    // Shows: Alpha (newest), Gamma; Caught up: Beta.
    EXPECT_EQ(h.text("sidebar-shows"), "Shows\nAlpha\n2\nGamma\n1\nCaught up\nBeta");
    EXPECT_EQ(h.background("sidebar-show-a"), rgba_of(t.accent_tint));
    EXPECT_EQ(f.border_of("sidebar-show-a"), rgba_of(t.accent));
    EXPECT_EQ(f.title_color("sidebar-show-a"), rgba_of(t.foreground));
    EXPECT_EQ(f.title_color("sidebar-show-g"), rgba_of(t.light_foreground));
    EXPECT_EQ(f.title_color("sidebar-show-b"), rgba_of(t.muted)) << "caught up: muted";
    // The failing show carries the alert icon left of its count.
    EXPECT_EQ(h.get("sidebar-show-g").children.back()->children.size(), 2u);

    f.change([](Desktop& d) { d.focus_pane = PaneFocus::Detail; });
    EXPECT_EQ(f.border_of("sidebar-show-a"), rgba_of(t.focus_ring));
    EXPECT_EQ(h.background("sidebar-show-a"), rgba_of(t.accent_tint));

    f.change([](Desktop& d) { d.search = desktop::SearchState{.query = "x"}; });
    EXPECT_EQ(h.background("sidebar-show-a"), rgba_of(t.transparent)) << "no row is active during a search";

    // An empty library: the label and the text, no list.
    DesktopFixture empty;
    empty.start();
    EXPECT_FALSE(empty.h().exists("sidebar-shows"));
    EXPECT_TRUE(empty.h().text("sidebar").find("Shows\nNo subscriptions yet") != std::string::npos);
    // While a large library's first read runs, its list is not read yet rather than empty.
    empty.update([](Desktop& desk, DesktopCx& cx) {
        desk.library_loading = true;
        cx.notify();
    });
    EXPECT_EQ(empty.h().text("sidebar-shows-empty"), "Loading shows…");
}

TEST(SidebarView, ClickingAShowEndsTheSearchAndOpensItsPage) {
    SidebarFixture f;
    f.change([](Desktop& d) {
        d.search = desktop::SearchState{.query = "x"};
        d.focus_pane = PaneFocus::List;
    });
    f.h().click("sidebar-show-g");
    auto& d = f.d();
    EXPECT_FALSE(d.search);
    EXPECT_EQ(d.view, View::Sources);
    EXPECT_EQ(d.active_source, "g");
    EXPECT_EQ(d.focus_pane, PaneFocus::Sidebar);
    EXPECT_EQ(f.border_of("sidebar-show-g"), rgba_of(f.t().accent));

    // A navigation entry leaves the show page for the overview.
    f.h().click("nav-Sources");
    EXPECT_EQ(d.view, View::Sources);
    EXPECT_FALSE(d.active_source);
}

TEST(SidebarView, RightPressOpensTheShowsMenuAtThePointer) {
    SidebarFixture f;
    f.change([](Desktop& d) {
        d.view = View::Sources;
        d.active_source = "a";
        d.pending_unsubscribe = "g";
        d.search = desktop::SearchState{.query = "x"};
    });
    const ui::Rect row = f.h().bounds("sidebar-show-g");
    const ui::Point at{row.x + 30, row.y + 5};
    f.h().press_at(at, ui::MouseButton::Right);
    auto& d = f.d();
    ASSERT_TRUE(d.context_menu);
    EXPECT_EQ(d.context_menu->show, "g");
    EXPECT_EQ(d.context_menu->position, at);
    EXPECT_EQ(d.context_menu->selected, std::optional<std::size_t>(0));
    EXPECT_FALSE(d.pending_unsubscribe) << "every opening asks for the first press again";
    EXPECT_EQ(d.focus_pane, PaneFocus::Sidebar);
    EXPECT_EQ(d.active_source, "a") << "the open page stays";
    EXPECT_TRUE(d.search) << "the search goes on";

    // With the pointer gone into the menu, the row it was opened on still shows which show the
    // menu is for; the others do not, and the mark goes when the menu closes.
    const auto& t = f.t();
    f.h().move_to({f.h().bounds("sidebar").right() + 200, row.y + 5});
    EXPECT_EQ(f.h().background("sidebar-show-g"), rgba_of(t.subtle));
    EXPECT_EQ(f.h().background("sidebar-show-b"), rgba_of(t.transparent));
    f.change([](Desktop& desk) { desk.context_menu.reset(); });
    EXPECT_EQ(f.h().background("sidebar-show-g"), rgba_of(t.transparent));
}

TEST(SidebarView, CaughtUpHeaderFoldsAndUnfolds) {
    SidebarFixture f;
    auto& h = f.h();
    ASSERT_TRUE(h.exists("sidebar-show-b"));
    h.click("sidebar-caught-up");
    EXPECT_TRUE(f.d().caught_up_collapsed);
    EXPECT_FALSE(h.exists("sidebar-show-b"));
    std::ifstream in(desktop::caught_up_state_path(f.d().theme_path));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "collapsed\n");
    h.click("sidebar-caught-up");
    EXPECT_FALSE(f.d().caught_up_collapsed);
    EXPECT_TRUE(h.exists("sidebar-show-b"));

    // With only caught-up shows the header shows the group unfolded whatever is stored; a click
    // stores it folded, and the rows stay.
    f.exec("UPDATE episodes SET played = 1");
    f.update([](Desktop& d, DesktopCx& cx) {
        ASSERT_TRUE(desktop::reload_library(d));
        cx.notify();
    });
    h.click("sidebar-caught-up");
    EXPECT_TRUE(f.d().caught_up_collapsed);
    EXPECT_TRUE(h.exists("sidebar-show-a"));
    EXPECT_TRUE(h.exists("sidebar-show-b"));
}

TEST(SidebarView, ALongLibraryBuildsTheRowsInViewAndScrollsToTheOpenShow) {
    DesktopFixture f;
    f.exec(R"sql(
        WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 599)
        INSERT INTO subscriptions (id, feed_url, title) SELECT printf('s%03d', i), 'https://f.example/' || i, printf('Show %03d', i) FROM n;
    )sql");
    f.start();
    auto& h = f.h();
    EXPECT_TRUE(h.exists("sidebar-show-s000"));
    EXPECT_FALSE(h.exists("sidebar-show-s500")) << "far below the view: a stand-in of its height";
    EXPECT_LT(h.get("sidebar-shows").children.size(), 100u) << "the rows below the view stand in one box";

    // Opening a show far down, then one far up: each time its row is built and stands whole
    // inside the list.
    for (const char* id : {"s500", "s010", "s599"}) {
        f.update([&](Desktop& d, DesktopCx& cx) { desktop::show_view(d, View::Sources, std::string(id), cx); });
        const std::string row_id = std::string("sidebar-show-") + id;
        ASSERT_TRUE(h.exists(row_id)) << id;
        const ui::Rect list = h.bounds("sidebar-shows");
        const ui::Rect row = h.bounds(row_id);
        EXPECT_GE(row.y, list.y) << id;
        EXPECT_LE(row.y + row.height, list.y + list.height) << id;
    }
}
