/*
 * Checks the chart browser as state built around a stack of genre ids. The top of the stack
 * decides the chips shown and the genre asked for, and a single selection index runs over the
 * chips first and the chart entries after them. Opening a genre, going up and reloading each raise
 * chart_generation and start a request, and a result counts only if it carries the newest
 * generation. The tests set the state through the fixture, run one operation and read the fields
 * it left.
 */
#include "desktop/search/browse.hpp"

#include "desktop/desktop_fixture.hpp"

#include <gtest/gtest.h>

using desktop::Desktop;
using desktop::DesktopCx;
using commands::ListMotion;

namespace {

directory::ChartShow chart_show(int i) {
    directory::ChartShow s;
    s.id = std::to_string(i);
    s.name = "Show " + std::to_string(i);
    s.feed_url = "https://feeds.example/" + std::to_string(i);
    return s;
}

std::vector<directory::ChartShow> chart_of(int n) {
    std::vector<directory::ChartShow> out;
    for (int i = 0; i < n; ++i) out.push_back(chart_show(i));
    return out;
}

// Starts each test at the top level with an empty chart, nothing loading and no job waiting. The
// selection is 19, the position just after the 19 top-level chips, where the first chart entry
// would be.
class BrowseTest : public ::testing::Test {
protected:
    void SetUp() override {
        f.start();
        f.run_jobs(); // whatever start-up asked for
        f.update([](Desktop& d, DesktopCx&) {
            // Drops what the start-up chart left in the browse state; the loading flag and the
            // selection live outside it and need their own reset.
            d.browse = {};
            d.chart_loading = false;
            d.browse_selection = 19;
        });
    }
    Desktop& d() { return f.d(); }
    // Runs one operation in a fixture update, which also lets the frame that follows go through. A
    // check that must come before that frame updates the view directly instead.
    template <class Op>
    void run(Op op) {
        f.update([&](Desktop& d, DesktopCx& cx) { op(d, cx); });
    }
    desktop::testing::DesktopFixture f;
};

} // namespace

TEST_F(BrowseTest, TitleNamesTheStackOutermostFirst) {
    struct Case {
        std::vector<std::uint32_t> stack;
        std::string title;
    };
    // An id that is not in the genre tree still takes its place in the path, under the word
    // Category, whether it stands alone or below a known genre.
    const Case cases[] = {
        {{}, "Top podcasts"},
        {{1301}, "Arts"},
        {{1301, 1482}, "Arts \u203a Books"},
        {{1545, 1546}, "Sports \u203a Soccer"},
        {{4242}, "Category"},
        {{1301, 4242}, "Arts \u203a Category"},
    };
    for (const auto& c : cases) {
        d().browse.genre_stack = c.stack;
        EXPECT_EQ(desktop::browse_title(d()), c.title) << c.title;
    }
}

// The chips are the children of the genre on top of the stack, or the 19 top-level genres when the
// stack is empty. A leaf and an unknown id both give an empty list, not an error.
TEST_F(BrowseTest, ChipsFollowTheTopOfTheStack) {
    EXPECT_EQ(desktop::browse_chips(d()).size(), 19u);
    EXPECT_EQ(desktop::browse_chips(d())[0].name, "Arts");
    d().browse.genre_stack = {1489}; // News
    EXPECT_EQ(desktop::browse_chips(d()).size(), 7u);
    d().browse.genre_stack = {1318}; // Technology, a leaf
    EXPECT_TRUE(desktop::browse_chips(d()).empty());
    d().browse.genre_stack = {4242};
    EXPECT_TRUE(desktop::browse_chips(d()).empty());
}

// With chips, a position below their number lies in child 0, the heading block, and a later
// position p with c chips is child p - c + 1. So with 19 chips position 29 is entry 10 and child
// 11, and with the 7 chips of News position 8 is child 2. Without chips there is no heading block
// to count and the child is the position itself.
TEST_F(BrowseTest, SelectionMovesOverChipsThenEntriesAndScrollsToTheChild) {
    struct Case {
        std::vector<std::uint32_t> stack;
        int entries;
        std::size_t from;
        ListMotion motion;
        std::size_t page;
        std::size_t to;
        std::size_t child; // of "browse-grid": 0 is the heading block with the chips
    };
    // Motions stop at the ends instead of wrapping: PageDown from the last of 10 entries stays at
    // 9. A half page of 10 moves by 5, from 25 to 20.
    const Case cases[] = {
        {{}, 0, 19, ListMotion::Down, 8, 18, 0},        // clamped to the last chip first
        {{}, 50, 19, ListMotion::PageDown, 10, 29, 11},
        {{}, 50, 19, ListMotion::Last, 10, 68, 50},
        {{}, 50, 19, ListMotion::Up, 10, 18, 0},
        {{}, 50, 5, ListMotion::First, 10, 0, 0},
        {{}, 50, 25, ListMotion::HalfPageUp, 10, 20, 2},
        {{}, 50, 25, ListMotion::HalfPageDown, 0, 26, 8}, // a page of 0 counts as 1
        {{}, 50, 25, ListMotion::PageUp, 1, 24, 6},
        {{1318}, 10, 0, ListMotion::Down, 8, 1, 1},     // no chips: the position is the child
        {{1318}, 10, 9, ListMotion::PageDown, 8, 9, 9},
        {{1489}, 3, 7, ListMotion::Down, 8, 8, 2},      // News: 7 chips
    };
    for (const auto& c : cases) {
        run([&](Desktop& d, DesktopCx&) {
            d.browse.genre_stack = c.stack;
            d.browse.chart_entries = chart_of(c.entries);
            d.browse_selection = c.from;
            // A fresh handle for each case, so that a scroll left pending by the case before
            // cannot satisfy the check.
            d.browse.scroll = ui::ScrollHandle();
        });
        // Checked before the next frame lays the grid out and carries the scroll out.
        f.view().update([&](Desktop& d, DesktopCx& cx) { desktop::move_browse_selection(d, c.motion, c.page, cx); });
        EXPECT_EQ(d().browse_selection, c.to) << c.entries << " from " << c.from;
        EXPECT_EQ(d().browse.scroll.pending_item(), std::optional<std::size_t>(c.child)) << c.entries << " from " << c.from;
        // Lets the frame run that was held back for the check, so that the next case starts with
        // nothing outstanding.
        f.h().settle();
    }
}

// Technology has no chips and its chart is empty, so there is no valid position at all. The
// selection is then left as it is, even out of range, rather than clamped to something that does
// not exist.
TEST_F(BrowseTest, SelectionInAnEmptyLevelDoesNothing) {
    run([](Desktop& d, DesktopCx&) {
        d.browse.genre_stack = {1318};
        d.browse_selection = 3;
    });
    // Counted after the set-up's own update, so that the comparison covers the motion alone: a
    // motion without effect must not cause a redraw.
    const auto frames = f.frames();
    run([](Desktop& d, DesktopCx& cx) { desktop::move_browse_selection(d, ListMotion::Down, 8, cx); });
    EXPECT_EQ(d().browse_selection, 3u);
    EXPECT_FALSE(d().browse.scroll.pending_item());
    EXPECT_EQ(f.frames(), frames);
}

TEST_F(BrowseTest, ReloadStartsAFreshChartRequest) {
    run([](Desktop& d, DesktopCx&) {
        d.directory_country = "de";
        d.browse.genre_stack = {1545, 1546};
        d.browse.chart_entries = chart_of(3);
        d.browse.chart_error = "old failure";
        d.browse_selection = 7;
    });
    // Noted before the call because the generation has already moved on from start-up; only the
    // step of one matters.
    const auto generation = d().chart_generation;
    run([](Desktop& d, DesktopCx& cx) { desktop::reload_chart(d, cx); });
    EXPECT_EQ(d().chart_generation, generation + 1);
    EXPECT_TRUE(d().chart_loading);
    EXPECT_TRUE(d().browse.chart_entries.empty());
    EXPECT_FALSE(d().browse.chart_error);
    // A reload empties the entries and the old error at once, before an answer comes, but keeps
    // the place: both the selection and the genre stack survive it.
    EXPECT_EQ(d().browse_selection, 7u);
    EXPECT_EQ(d().browse.genre_stack, (std::vector<std::uint32_t>{1545, 1546}));
    EXPECT_EQ(f.pending_jobs(), 1u);

    const worker::ChartRequest request = desktop::chart_request(d());
    EXPECT_EQ(request.country, "de");
    // Only the top of the stack is asked for, here Soccer and not Sports above it; an empty stack
    // asks without a genre.
    EXPECT_EQ(request.genre, std::optional<std::uint32_t>(1546));
    EXPECT_EQ(request.generation, generation + 1);
    d().browse.genre_stack.clear();
    EXPECT_FALSE(desktop::chart_request(d()).genre);
}

TEST_F(BrowseTest, OnlyTheLatestChartIsApplied) {
    run([](Desktop& d, DesktopCx& cx) { desktop::reload_chart(d, cx); });
    const auto first = d().chart_generation;
    run([](Desktop& d, DesktopCx& cx) { desktop::reload_chart(d, cx); });
    const auto second = d().chart_generation;
    // The newer result is sent first and the older one last. Applying whatever arrives last would
    // leave five entries instead of two.
    d().charts.sender().send(worker::ChartResult{second, chart_of(2)});
    d().charts.sender().send(worker::ChartResult{first, chart_of(5)});
    f.poll();
    EXPECT_FALSE(d().chart_loading);
    EXPECT_EQ(d().browse.chart_entries.size(), 2u);
}

TEST_F(BrowseTest, AChartThatCannotStartEndsAsItsError) {
    // With threads refused, the request's job cannot run. The failure must still arrive as an
    // ordinary chart error, or the view would go on loading for good.
    f.refuse_threads();
    run([](Desktop& d, DesktopCx& cx) { desktop::reload_chart(d, cx); });
    f.poll();
    EXPECT_FALSE(d().chart_loading);
    ASSERT_TRUE(d().browse.chart_error);
    EXPECT_FALSE(d().browse.chart_error->empty());
}

// The first entry comes right after the new genre's chips, so its position equals their number: 7
// for News and 0 for a leaf. The genre is pushed on the stack rather than replacing it, which is
// what lets going up return to the level before.
TEST_F(BrowseTest, OpeningAGenreSelectsTheFirstEntryAfterItsChips) {
    struct Case {
        std::vector<std::uint32_t> stack;
        std::uint32_t genre;
        std::size_t selection;
    };
    const Case cases[] = {
        {{}, 1489, 7},      // News has 7 sub-genres
        {{}, 1318, 0},      // Technology has none
        {{1545}, 1546, 0},  // a second-level genre is a leaf
        {{}, 4242, 0},      // not in the tree: pushed all the same
    };
    for (const auto& c : cases) {
        run([&](Desktop& d, DesktopCx&) {
            d.browse.genre_stack = c.stack;
            // Starts from the sidebar, so that the move of the focus to the list can be seen.
            d.focus_pane = desktop::PaneFocus::Sidebar;
        });
        const auto generation = d().chart_generation;
        run([&](Desktop& d, DesktopCx& cx) { desktop::open_genre(d, c.genre, cx); });
        EXPECT_EQ(d().browse.genre_stack.back(), c.genre);
        EXPECT_EQ(d().browse.genre_stack.size(), c.stack.size() + 1);
        EXPECT_EQ(d().browse_selection, c.selection) << c.genre;
        EXPECT_EQ(d().focus_pane, desktop::PaneFocus::List);
        EXPECT_EQ(d().chart_generation, generation + 1);
        EXPECT_TRUE(d().chart_loading);
    }
}

// The selection becomes the index of the genre just left among the chips of the level now shown,
// so Sports is selected at 15 after leaving it. When that level has no such chip, because either
// genre is unknown or the parent is a leaf, it falls back to 0.
TEST_F(BrowseTest, GoingUpSelectsTheGenreJustLeft) {
    struct Case {
        std::vector<std::uint32_t> stack;
        std::vector<std::uint32_t> after;
        std::size_t selection;
    };
    const Case cases[] = {
        {{1545}, {}, 15},            // Sports among the top-level genres
        {{1545, 1546}, {1545}, 9},   // Soccer among Sports' children
        {{1301}, {}, 0},             // Arts
        {{1488}, {}, 18},            // True Crime, the last
        {{4242}, {}, 0},             // not in the tree
        {{4242, 1546}, {4242}, 0},   // a parent that is not in the tree
        {{1318, 1546}, {1318}, 0},   // a leaf parent
    };
    for (const auto& c : cases) {
        run([&](Desktop& d, DesktopCx&) {
            d.browse.genre_stack = c.stack;
            // 33 is none of the expected positions, so a selection left untouched fails in each
            // case, those expecting 0 included.
            d.browse_selection = 33;
        });
        const auto generation = d().chart_generation;
        run([](Desktop& d, DesktopCx& cx) { desktop::browse_up(d, cx); });
        EXPECT_EQ(d().browse.genre_stack, c.after);
        EXPECT_EQ(d().browse_selection, c.selection) << c.stack.back();
        EXPECT_EQ(d().chart_generation, generation + 1);
    }
}

// With an empty stack there is no level to leave: the generation stays, so a chart already on its
// way would still count, and neither a job nor a frame is caused.
TEST_F(BrowseTest, GoingUpAtTheTopDoesNothing) {
    const auto generation = d().chart_generation;
    const auto frames = f.frames();
    run([](Desktop& d, DesktopCx& cx) { desktop::browse_up(d, cx); });
    EXPECT_EQ(d().chart_generation, generation);
    EXPECT_EQ(d().browse_selection, 19u);
    EXPECT_FALSE(d().chart_loading);
    EXPECT_EQ(f.frames(), frames);
    EXPECT_EQ(f.pending_jobs(), 0u);
}
