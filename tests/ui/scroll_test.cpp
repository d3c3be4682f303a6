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
    EXPECT_EQ(handle.max_offset().height, 200);
    h.wheel("list", 45);
    EXPECT_EQ(handle.offset().y, 45);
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
    const Case cases[] = {
        {"top", 4, ScrollStrategy::Top, 120},
        {"top near the end stops at the end", 8, ScrollStrategy::Top, 200},
        {"centred", 4, ScrollStrategy::Center, 85},
        {"centred near the start stops at the start", 1, ScrollStrategy::Center, 0},
    };
    for (const auto& c : cases) {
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

TEST(Scroll, ClippedChildrenAreNotHitOrPainted) {
    Harness h({200, 200});
    int clicks = 0;
    h.set_root([&](Window&) {
        return div().size_full().child(div().w(100).h(50).overflow_hidden().child(
            div().id("tall").w(100).h(150).flex_shrink_0().on_click([&](const ClickEvent&, EventContext&) { ++clicks; })));
    });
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
    EXPECT_EQ(handle.visible_range(), (std::pair<std::size_t, std::size_t>{0, 7}));
    EXPECT_TRUE(h.exists("item-6"));
    EXPECT_FALSE(h.exists("item-7"));
    EXPECT_EQ(handle.max_offset(), 30.f * 10000 - 200);
    handle.scroll_to_item(500);
    h.window().refresh();
    h.settle();
    EXPECT_EQ(h.bounds("item-500").bottom(), 200);
    handle.scroll_to_item(42, ScrollStrategy::Top);
    h.window().refresh();
    h.settle();
    EXPECT_EQ(h.bounds("item-42").y, 0);
    h.wheel("episode-list", 15);
    EXPECT_EQ(h.bounds("item-42").y, -15);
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
    EXPECT_TRUE(h.exists("empty"));
}

} // namespace
