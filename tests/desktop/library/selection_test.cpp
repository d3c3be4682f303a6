#include "desktop/library/selection.hpp"

#include "desktop/desktop_fixture.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/search/search.hpp"

#include <gtest/gtest.h>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::PaneFocus;
using desktop::View;
using desktop::testing::DesktopFixture;
using commands::ListMotion;

constexpr const char* library = R"sql(
    INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
      ('s', 'https://s.example/feed', 'Show', '', ''), ('t', 'https://t.example/feed', 'Other', '', '');
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, show_notes, summary, played, current) VALUES
      ('a', 's', '1', 'A', 'https://s.example/a.mp3', '2024-01-01T00:00:00+00:00', '', '', 0, 1),
      ('b', 's', '2', 'B', 'https://s.example/b.mp3', '2024-01-02T00:00:00+00:00', '', '', 1, 1),
      ('c', 's', '3', 'C', 'https://s.example/c.mp3', '2024-01-03T00:00:00+00:00', '', '', 1, 1),
      ('t1', 't', '1', 'T', 'https://t.example/1.mp3', '2024-01-04T00:00:00+00:00', '', '', 0, 1);
    INSERT INTO queue_entries (id, episode_id, position) VALUES ('q1', 'a', 0), ('q2', 'c', 1), ('q3', 'b', 2);
    INSERT INTO playback_checkpoints (episode_id, session_id, position_ms, updated_at) VALUES ('c', 's', 5000, '2024-05-01T00:00:00.000Z');
)sql";

template <class F>
void run(DesktopFixture& f, F op) {
    f.update([&](Desktop& d, DesktopCx& cx) { op(d, cx); });
}

std::vector<std::string> ids(const Desktop& d) {
    std::vector<std::string> out;
    for (const auto& row : d.episode_list) out.push_back(row.id);
    return out;
}

TEST(EpisodeList, EachViewListsItsRowsAndKeepsTheSelection) {
    DesktopFixture f;
    f.exec(library);
    f.start();
    auto& d = f.d();

    d.view = View::Queue;
    d.queue_ids.push_back("no-such-episode");
    desktop::rebuild_episode_list(d);
    EXPECT_EQ(ids(d), (std::vector<std::string>{"a", "c", "b"})) << "queue order; an id without a row is skipped";

    // The Current filter hides a played episode at position 0 and shows a played one with a position.
    d.view = View::Sources;
    d.active_source = "s";
    d.current_only = true;
    d.selected_episode = "a";
    desktop::rebuild_episode_list(d);
    EXPECT_EQ(ids(d), (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(d.selected_episode, "a") << "kept while listed";
    EXPECT_EQ(desktop::episode_list_position(d, "a"), 1u);
    EXPECT_FALSE(desktop::episode_list_position(d, "b"));

    d.selected_episode = "b";
    desktop::rebuild_episode_list(d);
    EXPECT_EQ(d.selected_episode, "c") << "not listed: the first row";

    d.view = View::Browse;
    desktop::rebuild_episode_list(d);
    EXPECT_TRUE(d.episode_list.empty());
    EXPECT_FALSE(d.selected_episode);

    // Rows are found by id through the lists' own index.
    ASSERT_NE(desktop::find_episode(d, "t1"), nullptr);
    EXPECT_EQ(desktop::find_episode(d, "t1")->title, "T");
    EXPECT_EQ(desktop::find_episode(d, "zzz"), nullptr);
}

TEST(PaneFocusMoves, FollowTheLayout) {
    struct Case {
        const char* name;
        View view;
        bool show;
        bool compact;
        PaneFocus from;
        bool forward;
        bool cycle;
        PaneFocus to;
    } cases[] = {
        {"l from the sidebar", View::Queue, false, false, PaneFocus::Sidebar, true, false, PaneFocus::List},
        {"l from the list", View::Queue, false, false, PaneFocus::List, true, false, PaneFocus::Detail},
        {"h from the detail", View::Queue, false, false, PaneFocus::Detail, false, false, PaneFocus::List},
        {"shift-tab from the sidebar, wide", View::Queue, false, false, PaneFocus::Sidebar, false, true, PaneFocus::Detail},
        {"tab from the detail", View::Queue, false, false, PaneFocus::Detail, true, true, PaneFocus::Sidebar},
        {"tab from the list in Browse", View::Browse, false, false, PaneFocus::List, true, true, PaneFocus::Sidebar},
        {"l from the list in Browse stays", View::Browse, false, false, PaneFocus::List, true, false, PaneFocus::List},
        {"l from the list, compact", View::Queue, false, true, PaneFocus::List, true, false, PaneFocus::List},
        {"h from the detail, compact", View::Queue, false, true, PaneFocus::Detail, false, false, PaneFocus::Sidebar},
        {"h from the sidebar stays", View::Sources, true, false, PaneFocus::Sidebar, false, false, PaneFocus::Sidebar},
    };
    for (const auto& c : cases) {
        DesktopFixture f;
        f.exec(library);
        f.start();
        run(f, [&](Desktop& d, DesktopCx& cx) {
            d.view = c.view;
            d.active_source = c.show ? std::optional<std::string>("s") : std::nullopt;
            d.compact_layout = c.compact;
            d.focus_pane = c.from;
            desktop::move_pane_focus(d, c.forward, c.cycle, cx);
        });
        EXPECT_EQ(f.d().focus_pane, c.to) << c.name;
    }
}

TEST(SelectionMoves, InEachPane) {
    DesktopFixture f;
    f.exec(library);
    f.start();
    auto& d = f.d();

    // A search with no selection: down selects the second row; first selects row 0.
    const library_search::LibrarySearchHit title_hit{.matched = library_search::SearchMatch::Title};
    d.search = desktop::SearchState{.query = "x", .local_hits = {title_hit, title_hit, title_hit}};
    d.focus_pane = PaneFocus::List;
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::move_selection(d, ListMotion::Down, 8, cx); });
    EXPECT_EQ(d.search_selection, 1u);
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::move_selection(d, ListMotion::First, 8, cx); });
    EXPECT_EQ(d.search_selection, 0u);

    // The sidebar opens what it lands on: down from Browse opens the first show.
    run(f, [](Desktop& d, DesktopCx& cx) {
        desktop::clear_search(d, cx);
        desktop::show_view(d, View::Browse, std::nullopt, cx);
        d.focus_pane = PaneFocus::Sidebar;
        desktop::move_selection(d, ListMotion::Down, 8, cx);
    });
    EXPECT_EQ(d.view, View::Sources);
    EXPECT_EQ(d.active_source, d.subscriptions.front().id);
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::move_selection(d, ListMotion::First, 8, cx); });
    EXPECT_EQ(d.view, View::Continue);
    EXPECT_FALSE(d.active_source);

    // An episode list moves by the page and stops at its ends.
    run(f, [](Desktop& d, DesktopCx& cx) {
        desktop::show_view(d, View::Queue, std::nullopt, cx);
        d.focus_pane = PaneFocus::List;
        desktop::move_selection(d, ListMotion::PageDown, 5, cx);
    });
    EXPECT_EQ(d.selected_episode, "b");
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::move_selection(d, ListMotion::HalfPageUp, 5, cx); });
    EXPECT_EQ(d.selected_episode, "a") << "half of 5 is 2, from row 2";

    // A preview whose feed has not arrived stays as it is.
    d.show_preview = desktop::ShowPreview{.feed_url = "https://p.example/f"};
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::move_selection(d, ListMotion::Down, 8, cx); });
    EXPECT_FALSE(d.show_preview->selection);
}

TEST(SelectionMoves, TheDetailPaneScrollsByAtLeast128Pixels) {
    DesktopFixture f;
    f.exec(library);
    f.start();
    auto& d = f.d();
    auto& state = d.detail_scroll.state();
    state.bounds = {0, 0, 300, 100};
    state.max = {0, 1000};
    d.focus_pane = PaneFocus::Detail;
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::move_selection(d, ListMotion::PageDown, 5, cx); });
    EXPECT_EQ(d.detail_scroll.offset().y, 128.f);
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::move_selection(d, ListMotion::Down, 5, cx); });
    EXPECT_EQ(d.detail_scroll.offset().y, 192.f);
    run(f, [](Desktop& d, DesktopCx& cx) { desktop::move_selection(d, ListMotion::Last, 5, cx); });
    EXPECT_EQ(d.detail_scroll.offset().y, 1000.f);
}

} // namespace
