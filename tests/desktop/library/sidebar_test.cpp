// The sidebar's show groups, their order, the folded "Caught up" group and its state file, and
// what a library reload does to the group and the scroll.

#include "desktop/desktop_fixture.hpp"
#include "desktop/frame/reload.hpp"
#include "desktop/library/sidebar.hpp"
#include "desktop/library/sidebar_groups.hpp"
#include "desktop/shell/palette_items.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using desktop::SidebarEntry;
using desktop::testing::DesktopFixture;
using store::SubscriptionSummary;

SubscriptionSummary show(std::string id, std::string title, std::uint64_t unplayed = 0, bool pinned = false) {
    SubscriptionSummary s;
    s.id = std::move(id);
    s.title = std::move(title);
    s.unplayed_count = unplayed;
    s.pinned = pinned;
    return s;
}

std::vector<std::string> ids(const std::vector<const SubscriptionSummary*>& shows) {
    std::vector<std::string> out;
    for (const auto* s : shows) out.push_back(s->id);
    return out;
}

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const std::filesystem::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace

TEST(SidebarGroups, CaughtUpShowsOrderByTitleThenBytesThenId) {
    // Given in an order that no rule keeps; every show is caught up and none is pinned.
    const std::vector<SubscriptionSummary> shows = {
        show("k", "日本のラジオ"), show("z", "zebra"),   show("e", "Éclair"), show("b2", "banana"),
        show("o", "Ωmega"),        show("B", "Banana"), show("a", "apple"),  show("b1", "banana"),
        show("s", "Ärger"),
    };
    const auto groups = desktop::sidebar_show_groups(shows, {});
    EXPECT_TRUE(groups.with_unplayed.empty());
    // Lower-cased bytes first: ASCII letters, then "ä" (C3 A4), "é" (C3 A9), "ω" (CF 89),
    // "日" (E6 97 A5); "Banana" before "banana" by its bytes, two "banana"s by their ids.
    EXPECT_EQ(ids(groups.caught_up), (std::vector<std::string>{"a", "B", "b1", "b2", "z", "s", "e", "o", "k"}));
    // The palette's kept lower-cased titles give the same order; a title renamed since they
    // were made is lowered on the spot.
    palette::ShowTitles titles;
    std::vector<SubscriptionSummary> renamed = shows;
    titles.refresh(renamed);
    renamed[1].title = "Aardvark";
    EXPECT_EQ(ids(desktop::sidebar_show_groups(renamed, {}, &titles).caught_up),
              (std::vector<std::string>{"z", "a", "B", "b1", "b2", "s", "e", "o", "k"}));
}

TEST(SidebarGroups, ShowsGroupOrdersByPinThenNewestEpisodeThenTitle) {
    const std::vector<SubscriptionSummary> shows = {
        show("undated-b", "Bravo", 1),          show("old", "Old", 2),
        show("pinned-old", "Pinned old", 1, true), show("undated-a", "alpha", 4),
        show("new", "New", 1),                  show("pinned-new", "Pinned new", 3, true),
        show("caught-pinned", "Zed", 0, true),  show("caught", "Able", 0),
        show("same-date-b", "b same", 1),       show("same-date-a", "a same", 1),
    };
    const desktop::NewestEpisodes newest = {
        {"old", "2023-01-01T00:00:00Z"},       {"new", "2024-06-01T00:00:00Z"},
        {"pinned-old", "2020-01-01T00:00:00Z"}, {"pinned-new", "2021-01-01T00:00:00Z"},
        {"same-date-a", "2022-01-01T00:00:00Z"}, {"same-date-b", "2022-01-01T00:00:00Z"},
        {"caught", "2030-01-01T00:00:00Z"},
    };
    const auto groups = desktop::sidebar_show_groups(shows, newest);
    EXPECT_EQ(ids(groups.with_unplayed), (std::vector<std::string>{"pinned-new", "pinned-old", "new", "old", "same-date-a",
                                                                   "same-date-b", "undated-a", "undated-b"}));
    // The Caught up group ignores dates: pinned first, then titles.
    EXPECT_EQ(ids(groups.caught_up), (std::vector<std::string>{"caught-pinned", "caught"}));
}

TEST(SidebarGroups, RowsByFoldedState) {
    const std::vector<SubscriptionSummary> shows = {show("u", "Unplayed", 2), show("c1", "Caught one"), show("c2", "Caught two")};
    using K = SidebarEntry::Kind;
    auto kinds = [](const std::vector<SidebarEntry>& rows) {
        std::string out;
        for (const auto& r : rows) out += r.kind == K::ShowsHeader ? 'S' : r.kind == K::CaughtUpHeader ? 'C' : 'r';
        return out;
    };
    const auto both = desktop::sidebar_show_groups(shows, {});
    EXPECT_EQ(kinds(desktop::sidebar_rows(both, false)), "SrCrr");
    EXPECT_EQ(kinds(desktop::sidebar_rows(both, true)), "SrC") << "folded: the header only";
    EXPECT_FALSE(desktop::caught_up_shown_expanded(both, true));

    const std::vector<SubscriptionSummary> caught = {show("c1", "Caught one"), show("c2", "Caught two")};
    const auto only_caught = desktop::sidebar_show_groups(caught, {});
    EXPECT_EQ(kinds(desktop::sidebar_rows(only_caught, true)), "Crr") << "the only group stays listed when folded";
    EXPECT_TRUE(desktop::caught_up_shown_expanded(only_caught, true));

    const std::vector<SubscriptionSummary> unplayed = {show("u", "Unplayed", 2)};
    EXPECT_EQ(kinds(desktop::sidebar_rows(desktop::sidebar_show_groups(unplayed, {}), true)), "Sr");
    EXPECT_TRUE(desktop::sidebar_rows(desktop::sidebar_show_groups({}, {}), false).empty());
}

TEST(SidebarState, FoldStateFileIsReadStrictly) {
    test_support::TempDir dir;
    const auto theme = dir / "theme";
    struct Case {
        const char* name;
        std::optional<std::string> contents; // none: no file
        bool folded;
    };
    const Case cases[] = {
        {"no file", std::nullopt, false},
        {"as written", "collapsed\n", true},
        {"surrounded by white space", " \t collapsed \r\n\n", true},
        {"capital first letter", "Collapsed\n", false},
        {"expanded", "expanded\n", false},
        {"empty", "", false},
        {"anything else", "collapsed please", false},
        {"not UTF-8", "collapsed\xff", false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dir / "sidebar-caught-up");
        if (c.contents) write_text(dir / "sidebar-caught-up", *c.contents);
        EXPECT_EQ(desktop::read_caught_up_collapsed(theme), c.folded) << c.name;
    }
    // A theme path without a folder: the state file is in the working folder.
    EXPECT_EQ(desktop::caught_up_state_path("theme"), std::filesystem::path("sidebar-caught-up"));
}

TEST(SidebarState, FoldingWritesTheFileEveryTime) {
    DesktopFixture f;
    f.start();
    auto& d = f.d();
    const auto file = desktop::caught_up_state_path(d.theme_path);
    for (bool folded : {true, true, false}) {
        std::filesystem::remove(file);
        desktop::set_caught_up_collapsed(d, folded);
        EXPECT_EQ(d.caught_up_collapsed, folded);
        EXPECT_EQ(read_text(file), folded ? "collapsed\n" : "expanded\n");
        EXPECT_EQ(desktop::read_caught_up_collapsed(d.theme_path), folded);
    }
    EXPECT_FALSE(d.status.error);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

    // A folder that cannot be written: the group folds anyway and the failure is shown.
    d.theme_path = f.dir / "missing" / "theme";
    desktop::set_caught_up_collapsed(d, true);
    EXPECT_TRUE(d.caught_up_collapsed);
    ASSERT_TRUE(d.status.error);
    EXPECT_TRUE(d.status.error->starts_with("Save sidebar setting: ")) << *d.status.error;
}

TEST(SidebarState, ReadAtStartUp) {
    DesktopFixture f;
    std::filesystem::create_directories(f.db_path.parent_path());
    write_text(f.db_path.parent_path() / "sidebar-caught-up", "collapsed\n");
    f.start();
    EXPECT_TRUE(f.d().caught_up_collapsed);
}

namespace {

// Two shows with one unplayed episode each and one caught-up show, the first show's page open.
struct ReloadFixture {
    DesktopFixture f;
    ReloadFixture() {
        f.exec(R"sql(
            INSERT INTO subscriptions (id, feed_url, title) VALUES
              ('a', 'https://a.example/f', 'Alpha'), ('b', 'https://b.example/f', 'Beta'), ('c', 'https://c.example/f', 'Gamma');
            INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, played, current) VALUES
              ('a1', 'a', '1', 'A one', 'https://a.example/1.mp3', '2024-05-01T00:00:00Z', 0, 1),
              ('b1', 'b', '1', 'B one', 'https://b.example/1.mp3', '2024-04-01T00:00:00Z', 0, 1),
              ('c1', 'c', '1', 'C one', 'https://c.example/1.mp3', '2024-06-01T00:00:00Z', 1, 1);
        )sql");
        f.start();
        d().active_source = "a";
        d().view = desktop::View::Sources;
        d().sidebar_scroll = ui::ScrollHandle(); // no request pending from start-up
    }
    desktop::Desktop& d() { return f.d(); }
    void reload() { ASSERT_TRUE(desktop::reload_library(d())); }
};

} // namespace

TEST(SidebarAfterReload, PlayingTheLastUnplayedEpisodeUnfoldsAndScrolls) {
    ReloadFixture r;
    auto& d = r.d();
    desktop::set_caught_up_collapsed(d, true);
    ASSERT_EQ(desktop::sidebar_show_positions(d).size(), 2u) << "folded: Alpha and Beta";

    r.f.exec("UPDATE episodes SET played = 1 WHERE id = 'a1'");
    r.reload();
    EXPECT_FALSE(d.caught_up_collapsed);
    EXPECT_EQ(read_text(desktop::caught_up_state_path(d.theme_path)), "expanded\n");
    // Rows: Shows, Beta, Caught up, Alpha, Gamma: Alpha's row is 3.
    EXPECT_EQ(d.sidebar_scroll.pending_item(), std::optional<std::size_t>(3));
    EXPECT_EQ(d.newest_episode_by_show.at("c"), "2024-06-01T00:00:00Z");
}

TEST(SidebarAfterReload, ScrollOnlyWhenTheOpenShowMovesOrComesOrGoes) {
    {
        // Nothing changes for the open show: the list stays where it is, the fold too.
        ReloadFixture r;
        desktop::set_caught_up_collapsed(r.d(), true);
        r.f.exec("UPDATE episodes SET played = 1 WHERE id = 'b1'");
        r.reload();
        EXPECT_TRUE(r.d().caught_up_collapsed);
        EXPECT_FALSE(r.d().sidebar_scroll.pending_item());
    }
    {
        // A caught-up open show gets a new episode: it moves into Shows and the list follows.
        ReloadFixture r;
        r.d().active_source = "c";
        r.f.exec("UPDATE episodes SET played = 0 WHERE id = 'c1'");
        r.reload();
        // Rows: Shows, Gamma (newest), Alpha, Beta.
        EXPECT_EQ(r.d().sidebar_scroll.pending_item(), std::optional<std::size_t>(1));
    }
    {
        // The open show was not listed before (just subscribed): the list scrolls to it.
        ReloadFixture r;
        r.d().active_source = "d";
        r.f.exec("INSERT INTO subscriptions (id, feed_url, title) VALUES ('d', 'https://d.example/f', 'Delta')");
        r.reload();
        // Rows: Shows, Alpha, Beta, Caught up, Delta, Gamma.
        EXPECT_EQ(r.d().sidebar_scroll.pending_item(), std::optional<std::size_t>(4));
    }
    {
        // A folded group is not unfolded by a show that was caught up already.
        ReloadFixture r;
        r.d().active_source = "c";
        desktop::set_caught_up_collapsed(r.d(), true);
        r.reload();
        EXPECT_TRUE(r.d().caught_up_collapsed);
        EXPECT_FALSE(r.d().sidebar_scroll.pending_item());
    }
}

TEST(SidebarAfterReload, NewestEpisodeDatesSkipUndatedEpisodes) {
    DesktopFixture f;
    f.exec(R"sql(
        INSERT INTO subscriptions (id, feed_url, title) VALUES ('x', 'https://x.example/f', 'X'), ('y', 'https://y.example/f', 'Y');
        INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, played, current) VALUES
          ('x1', 'x', '1', 'x one', 'https://x.example/1.mp3', '2024-01-01T00:00:00Z', 1, 1),
          ('x2', 'x', '2', 'x two', 'https://x.example/2.mp3', '2024-03-01T00:00:00Z', 1, 0),
          ('x3', 'x', '3', 'x three', 'https://x.example/3.mp3', '', 0, 1),
          ('y1', 'y', '1', 'y one', 'https://y.example/1.mp3', NULL, 0, 1),
          ('y2', 'y', '2', 'y two', 'https://y.example/2.mp3', '', 0, 1);
    )sql");
    f.start();
    // Played and archived episodes count too; a show with no dated episode has no entry.
    EXPECT_EQ(f.d().newest_episode_by_show, (desktop::NewestEpisodes{{"x", "2024-03-01T00:00:00Z"}}));
}
