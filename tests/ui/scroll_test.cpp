/*
 * Checks scroll offsets, clamping, scroll requests and clipping of boxes and of a uniform list, by
 * exact pixel positions in a small window. Each test builds its elements from a root callback, and
 * the scrolling ones share a handle that the element tracks and the test moves and reads. Wheel
 * steps and direct offsets show in the handle at once, while requests such as scrolling to an item
 * are followed by a refresh and a settle, since a layout applies them. The callbacks capture test
 * variables by reference, so a changed variable takes effect at the next refresh.
 */
#include "ui/testing/harness.hpp"

#include <gtest/gtest.h>

using namespace ui;
using ui::testing::Harness;

namespace {

TEST(Scroll, BoxScrollsWithWheelAndHandle) {
    Harness h({200, 100});
    ScrollHandle handle;
    h.set_root([&](Window&) {
        std::vector<Element> v;
        for (int i = 0; i < 10; ++i) v.push_back(div().id("row-" + std::to_string(i)).h(30));
        return div().size_full().child(
            div().id("list").flex_col().w(200).h(100).overflow_y_scroll().track_scroll(handle).children(std::move(v)));
    });
    // Rows keep their height inside a scroller instead of shrinking to fit.
    EXPECT_EQ(h.bounds("row-9").height, 30);
    // Ten rows of 30 make 300 of content; less the 100 in view, 200 is the furthest offset.
    EXPECT_EQ(handle.max_offset().height, 200);
    h.wheel("list", 45);
    EXPECT_EQ(handle.offset().y, 45);
    // A positive offset moves the content up, so the first row's top stands at minus the offset.
    EXPECT_EQ(h.bounds("row-0").y, -45);
    h.wheel("list", 1000);
    EXPECT_EQ(handle.offset().y, 200);
    h.wheel("list", -1000);
    EXPECT_EQ(handle.offset().y, 0);
    handle.set_offset({0, 5000});
    EXPECT_EQ(handle.offset().y, 200);
    // Bring child 4 into view: rows 4 spans 120..150, the view is 100 tall.
    handle.set_offset({0, 0});
    handle.scroll_to_item(4);
    h.window().refresh();
    h.settle();
    EXPECT_EQ(handle.offset().y, 50);
    // Row 1 spans 30..60 and the view now shows 50..150, so the least scroll goes back until the
    // row's top meets the view's top, at 30.
    handle.scroll_to_item(1);
    h.window().refresh();
    h.settle();
    EXPECT_EQ(handle.offset().y, 30);
    // The other strategies, each from the top, as far as the content lets them go.
    struct Case {
        const char* name;
        std::size_t child;
        ScrollStrategy strategy;
        float offset;
    };
    // Row 4 centred: its middle is 135, less half the view gives 85. Row 8 would start at 240 but
    // the end is 200; row 1 centred would need 45 - 50 = -5, which stops at 0.
    const Case cases[] = {
        {"top", 4, ScrollStrategy::Top, 120},
        {"top near the end stops at the end", 8, ScrollStrategy::Top, 200},
        {"centred", 4, ScrollStrategy::Center, 85},
        {"centred near the start stops at the start", 1, ScrollStrategy::Center, 0},
    };
    for (const auto& c : cases) {
        // Starting from the top keeps a case from depending on where the one before it ended.
        handle.set_offset({0, 0});
        handle.scroll_to_item(c.child, c.strategy);
        h.window().refresh();
        h.settle();
        EXPECT_EQ(handle.offset().y, c.offset) << c.name;
    }
    // The strategy holds for its request only: the next one is the least scroll again.
    handle.set_offset({0, 0});
    handle.scroll_to_item(4);
    h.window().refresh();
    h.settle();
    EXPECT_EQ(handle.offset().y, 50);
}

// A scroll to the end goes to the end of the content as the layout that applies it measures it,
// also when the content grew since the last layout; a later offset of its own takes its place.
TEST(Scroll, BoxScrollsToTheEndTheLayoutMeasures) {
    Harness h({200, 100});
    ScrollHandle handle;
    int rows = 10;
    h.set_root([&](Window&) {
        std::vector<Element> v;
        for (int i = 0; i < rows; ++i) v.push_back(div().h(30).flex_shrink_0());
        return div().size_full().child(div().flex_col().w(200).h(100).overflow_y_scroll().track_scroll(handle).children(std::move(v)));
    });
    ASSERT_EQ(handle.max_offset().height, 200);
    // Only the variable changes here: the handle still knows ten rows when the end is asked for,
    // and the refresh builds twenty, 600 - 100 = 500.
    rows = 20;
    handle.scroll_to_end();
    h.window().refresh();
    h.settle();
    EXPECT_EQ(handle.offset().y, 500) << "the end of the twenty rows, not of the ten the last layout had";
    // The request is used up by the layout that applied it, so later layouts don't pull the box
    // back to the end.
    EXPECT_FALSE(handle.pending_end());
    rows = 30;
    handle.scroll_to_end();
    // Setting an offset drops the waiting request; had it stayed, thirty rows would have put the
    // box at 800.
    handle.set_offset({0, 40});
    h.window().refresh();
    h.settle();
    EXPECT_EQ(handle.offset().y, 40);
}

TEST(Scroll, BoxBringsANestedElementIntoViewWithWhatHoldsItAsFarAsThatFits) {
    // In a box 100 tall: a lead of 50, section "a" of six 30-pixel lines (50..230, taller than
    // the box), section "b" of two (230..290), and a tail of 200; the offset goes up to 390.
    Harness h({200, 100});
    ScrollHandle handle;
    float padding = 0;
    h.set_root([&](Window&) {
        auto section = [](std::string name, int lines) {
            Element s = div().id("section-" + name).flex_col();
            for (int i = 0; i < lines; ++i) s.child(div().id(name + "-" + std::to_string(i)).h(30).flex_shrink_0());
            return s;
        };
        return div().size_full().child(div()
                                           .id("box")
                                           .flex_col()
                                           .w(200)
                                           .h(100)
                                           .overflow_y_scroll()
                                           .scroll_padding_y(padding)
                                           .track_scroll(handle)
                                           .child(div().id("lead").h(50))
                                           .child(section("a", 6))
                                           .child(section("b", 2))
                                           .child(div().h(200)));
    });
    struct Case {
        const char* name;
        // Innermost element first, then what holds it; the holder is brought in whole only if it
        // fits the box.
        std::vector<std::string> ids;
        float from;
        float padding;
        float offset;
    };
    // Line a-4 spans 170..200, so its bottom meets the view's at 100, or at 124 with padding 24.
    // Line b-0 alone would need 160, but its section ends at 290, hence 190. With padding, section
    // b needs 60 + 48 = 108, more than the box's 100, so only b-1 counts: 290 + 24 - 100 = 214.
    const Case cases[] = {
        {"a line below, by the least scroll", {"a-4"}, 0, 0, 100},
        {"a line above", {"a-1"}, 300, 0, 80},
        {"a line already in view", {"a-1"}, 40, 0, 40},
        {"with a section that does not fit", {"a-4", "section-a"}, 0, 0, 100},
        {"with a section that fits", {"b-0", "section-b"}, 0, 0, 190},
        {"taller than the box shows its start", {"section-a"}, 0, 0, 50},
        {"an unknown id moves nothing", {"nowhere"}, 20, 0, 20},
        {"an unknown id, then what would hold it", {"nowhere", "section-b"}, 0, 0, 190},
        {"scroll padding below", {"a-4"}, 0, 24, 124},
        {"scroll padding above", {"a-1"}, 300, 24, 56},
        {"scroll padding gives way at the start", {"lead"}, 300, 24, 0},
        {"scroll padding counts in what fits", {"b-1", "section-b"}, 0, 24, 214},
    };
    for (const auto& c : cases) {
        padding = c.padding;
        // The new padding reaches the box only when the tree is rebuilt, so that happens before
        // the starting offset and the request are set.
        h.window().refresh();
        h.settle();
        handle.set_offset({0, c.from});
        handle.scroll_into_view(c.ids);
        h.window().refresh();
        h.settle();
        EXPECT_EQ(handle.offset().y, c.offset) << c.name;
    }
    // The padding holds for items too, and a later request replaces an earlier one.
    padding = 24;
    handle.set_offset({0, 0});
    handle.scroll_into_view({"a-4"});
    // Items count the box's direct children: the lead is 0, section "a" 1 and section "b" 2, which
    // starts at 230. The replaced request would have ended at 124.
    handle.scroll_to_item(2, ScrollStrategy::Top);
    h.window().refresh();
    h.settle();
    EXPECT_EQ(handle.offset().y, 230 - 24);
}

TEST(Scroll, ClippedChildrenAreNotHitOrPainted) {
    Harness h({200, 200});
    int clicks = 0;
    h.set_root([&](Window&) {
        return div().size_full().child(div().w(100).h(50).overflow_hidden().child(
            div().id("tall").w(100).h(150).flex_shrink_0().on_click([&](const ClickEvent&, EventContext&) { ++clicks; })));
    });
    // This point lies inside the tall child's own 150 pixels but below the parent's 50, so the
    // clip alone keeps the click from it; the second press, at 25, is inside both.
    h.press_at({50, 100});
    h.release_at({50, 100});
    EXPECT_EQ(clicks, 0);
    h.press_at({50, 25});
    h.release_at({50, 25});
    EXPECT_EQ(clicks, 1);
}

TEST(UniformList, BuildsOnlyVisibleRowsAndScrollsToItem) {
    Harness h({300, 200});
    UniformListScrollHandle handle;
    // Records the half-open row ranges the list asks its builder for, to bound how often it is
    // called.
    std::vector<std::pair<std::size_t, std::size_t>> asked;
    h.set_root([&](Window&) {
        return div().size_full().flex_col().child(
            uniform_list("episode-list", 10000, [&](std::size_t a, std::size_t b, Window&) {
                asked.emplace_back(a, b);
                std::vector<Element> v;
                for (std::size_t i = a; i < b; ++i) v.push_back(div().id("item-" + std::to_string(i)).h(30).child("x"));
                return v;
            }).track_list_scroll(handle).flex_1());
    });
    EXPECT_EQ(handle.item_height(), 30);
    // 200 / 30 is 6.67, so the seventh row shows in part and is built too; the range's end, 7, is
    // exclusive.
    EXPECT_EQ(handle.visible_range(), (std::pair<std::size_t, std::size_t>{0, 7}));
    EXPECT_TRUE(h.exists("item-6"));
    EXPECT_FALSE(h.exists("item-7"));
    EXPECT_EQ(handle.max_offset(), 30.f * 10000 - 200);
    handle.scroll_to_item(500);
    h.window().refresh();
    h.settle();
    // By default the least scroll applies: a row below the view stops with its bottom at the
    // view's bottom.
    EXPECT_EQ(h.bounds("item-500").bottom(), 200);
    handle.scroll_to_item(42, ScrollStrategy::Top);
    h.window().refresh();
    h.settle();
    EXPECT_EQ(h.bounds("item-42").y, 0);
    h.wheel("episode-list", 15);
    EXPECT_EQ(h.bounds("item-42").y, -15);
    // Counts builder calls over the whole test, first layout, jumps and wheel step together.
    EXPECT_LT(asked.size(), 12u);
}

TEST(UniformList, EmptyListBuildsNothing) {
    Harness h({300, 200});
    int calls = 0;
    h.set_root([&](Window&) {
        return div().size_full().child(uniform_list("empty", 0, [&](std::size_t, std::size_t, Window&) {
            ++calls;
            return std::vector<Element>{};
        }).size_full());
    });
    EXPECT_EQ(calls, 0);
    // The list element itself is still laid out and can be found by its id, though its builder is
    // never called.
    EXPECT_TRUE(h.exists("empty"));
}

} // namespace
