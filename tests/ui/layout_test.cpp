/*
 * Lays out small element trees in a harness window of known size and compares the resulting
 * rectangles, text lines and paint commands with figures worked out by hand. The root closure
 * describes the tree, and the harness then finds nodes by id for bounds, text or the node itself.
 * The tests cover flex sizing, alignment, wrapping, absolute placement, text and paint order,
 * ending with two trees that combine them. Text figures rest on the harness font: a character is 8
 * px wide at the default size of 16, and a line is 1.618 times the size.
 */
#include "ui/testing/harness.hpp"

#include <gtest/gtest.h>

using namespace ui;
using ui::testing::Harness;

namespace {

TEST(Layout, RowGrowShrinkAndFixedSizes) {
    Harness h({400, 300});
    h.set_root([](Window&) {
        return div().flex_row().size_full().children([] {
            std::vector<Element> v;
            v.push_back(div().id("fixed").w(100).h(20));
            v.push_back(div().id("grow1").flex_grow(1).h(20));
            v.push_back(div().id("grow3").flex_grow(3).h(20));
            return v;
        }());
    });
    // The fixed item leaves 400 - 100 = 300, shared in four parts of 75: one for grow1 and three
    // for grow3, which gives 75 and 225.
    EXPECT_EQ(h.bounds("fixed"), (Rect{0, 0, 100, 20}));
    EXPECT_EQ(h.bounds("grow1"), (Rect{100, 0, 75, 20}));
    EXPECT_EQ(h.bounds("grow3"), (Rect{175, 0, 225, 20}));
}

TEST(Layout, ColumnPaddingGapMarginAndPercent) {
    Harness h({400, 300});
    h.set_root([](Window&) {
        // Padding is given as top, right, bottom, left. Percentages are taken of the content box,
        // not of the window.
        return div().flex_col().size_full().padding({10, 20, 30, 40}).gap(5)
            .child(div().id("a").h(10))
            .child(div().id("b").h(pct(50)).mx(3))
            .child(div().id("c").w(pct(25)).h(10).mt(7));
    });
    // Content box: x 40..380 (340 wide), y 10..270 (260 tall).
    EXPECT_EQ(h.bounds("a"), (Rect{40, 10, 340, 10}));
    // a ends at 20 and the gap adds 5, so b starts at 25. Its height is half of 260, and the side
    // margins of 3 move it to x = 43 and take 6 off the width of 340.
    EXPECT_EQ(h.bounds("b"), (Rect{43, 25, 334, 130}));
    // b ends at 155; the gap of 5 and the top margin of 7 add up rather than overlap, giving 167.
    // The width is a quarter of 340.
    EXPECT_EQ(h.bounds("c"), (Rect{40, 167, 85, 10}));
}

TEST(Layout, JustifyAndAlign) {
    struct Case {
        const char* name;
        std::function<Element(Element&&)> apply;
        float x0, x1, y0;
    };
    // Two 50x10 items in a 300x100 row.
    std::vector<Case> cases = {
        {"start", [](Element&& e) { return std::move(e.justify_start().items_start()); }, 0, 50, 0},
        {"centre", [](Element&& e) { return std::move(e.justify_center().items_center()); }, 100, 150, 45},
        {"end", [](Element&& e) { return std::move(e.justify_end().items_end()); }, 200, 250, 90},
        {"between", [](Element&& e) { return std::move(e.justify_between()); }, 0, 250, 0},
    };
    // The two items use 100 of the 300, so 200 is free: centring puts half of it before a, end
    // puts it all there, and between puts it in the middle, with b at 50 + 200 = 250. Across the
    // row, centring gives (100 - 10) / 2 = 45.
    for (auto& c : cases) {
        Harness h({300, 100});
        h.set_root([&](Window&) {
            return c.apply(div().flex_row().size_full()).child(div().id("a").w(50).h(10)).child(div().id("b").w(50).h(10));
        });
        EXPECT_EQ(h.bounds("a").x, c.x0) << c.name;
        EXPECT_EQ(h.bounds("b").x, c.x1) << c.name;
        EXPECT_EQ(h.bounds("a").y, c.y0) << c.name;
    }
}

TEST(Layout, StretchIsTheDefaultCrossAlignment) {
    Harness h({300, 100});
    // The item has a width but no height; a set height would win over stretching and hide what is
    // tested.
    h.set_root([](Window&) { return div().flex_row().size_full().child(div().id("a").w(50)); });
    EXPECT_EQ(h.bounds("a").height, 100);
}

TEST(Layout, MinAndMaxClampFlexing) {
    Harness h({300, 100});
    h.set_root([](Window&) {
        return div().flex_row().w(300).h(10)
            .child(div().id("capped").flex_grow(1).max_w(50))
            .child(div().id("rest").flex_grow(1))
            .child(div().id("floor").w(10).min_w(40));
    });
    EXPECT_EQ(h.bounds("capped").width, 50);
    EXPECT_EQ(h.bounds("floor").width, 40);
    // Beside the floor's 40 there is 260, or 130 for each growing item. The cap holds the first to
    // 50, and the 80 it cannot use goes to the other: 300 - 50 - 40 = 210.
    EXPECT_EQ(h.bounds("rest").width, 210);
}

TEST(Layout, ShrinkingStopsAtContentButNotForTruncatedText) {
    Harness h({100, 100});
    h.set_root([](Window&) {
        // The title's text is 17 characters, or 136 px. min_w(0) lets it shrink below that, so it
        // alone gives way and gets 100 - 32 - 32 = 36. A fourth letter would need 32 px plus 8 for
        // the ellipsis, which is too much.
        return div().flex_row().w(100)
            .child(div().id("chip").flex_shrink_0().child("KEEP"))           // 32 px
            .child(div().id("title").flex_1().min_w(0).truncate().child("a long long title"))
            .child(div().id("word").child("word"));                       // shrinks no further than 32
    });
    EXPECT_EQ(h.bounds("chip").width, 32);
    EXPECT_EQ(h.bounds("word").width, 32);
    EXPECT_EQ(h.bounds("title").width, 36);
    EXPECT_EQ(h.text("title"), "a l\u2026"); // 24 px of text and 8 of ellipsis fit in 36
}

TEST(Layout, WrapWithRowAndColumnGaps) {
    Harness h({230, 300});
    h.set_root([](Window&) {
        std::vector<Element> cards;
        for (int i = 0; i < 5; ++i) cards.push_back(div().id("card-" + std::to_string(i)).w(100).h(40));
        // Two cards and a gap take 220 of the 230, and a third would need 340, so lines hold two
        // cards. Lines start 40 + 10 = 50 apart, which leaves the fifth card alone at y = 100.
        return div().flex_row().flex_wrap().gap_x(20).gap_y(10).w(230).children(std::move(cards));
    });
    EXPECT_EQ(h.bounds("card-1"), (Rect{120, 0, 100, 40}));
    EXPECT_EQ(h.bounds("card-2"), (Rect{0, 50, 100, 40}));
    EXPECT_EQ(h.bounds("card-4"), (Rect{0, 100, 100, 40}));
}

// The number of lines is the one plain filling would need, and only the spread over them changes.
// Six items take 6 * 40 + 5 * 4 = 260, so they just fit the first width. At 250 a line holds five
// (216), two lines are needed, and the items split 3 and 3.
TEST(Layout, BalancedWrapSpreadsTheItemsOverTheLinesItNeeds) {
    struct Case {
        float width;
        int items;
        std::vector<int> per_line; // items on each line
    };
    // Items 40 wide, 4 apart.
    for (const auto& c : std::vector<Case>{{260, 6, {6}},        // fits: one line
                                           {250, 6, {3, 3}},     // filled: 5 and a lone 1
                                           {200, 7, {4, 3}},     // filled: 4 and 3 already
                                           {100, 5, {2, 2, 1}},  // three lines needed either way
                                           {30, 3, {1, 1, 1}}}) { // narrower than an item
        Harness h({400, 300});
        h.set_root([&](Window&) {
            std::vector<Element> items;
            for (int i = 0; i < c.items; ++i) items.push_back(div().id("i" + std::to_string(i)).w(40).h(10).flex_shrink_0());
            return div().size_full().child(div().flex_row().flex_wrap_balanced().gap(4).w(c.width).children(std::move(items)));
        });
        std::vector<int> per_line;
        // Starts at a value no item has, so the first item opens a line. After that a change of y
        // marks a new line, which relies on visiting the items in order.
        float y = -1;
        for (int i = 0; i < c.items; ++i) {
            const Rect b = h.bounds("i" + std::to_string(i));
            if (b.y != y) per_line.push_back(0);
            y = b.y;
            ++per_line.back();
        }
        EXPECT_EQ(per_line, c.per_line) << c.width;
    }
}

TEST(Layout, AbsoluteInsetsAndOverlayCoversWindow) {
    Harness h({400, 300});
    h.set_root([](Window&) {
        return div().relative().size_full()
            .child(div().id("backdrop").absolute().inset_0()
                .child(div().id("menu").absolute().left(30).top(40).w(100).h(50)))
            .child(div().id("corner").absolute().right(10).bottom(20).w(30).h(30));
    });
    EXPECT_EQ(h.bounds("backdrop"), (Rect{0, 0, 400, 300}));
    // The menu is placed from the backdrop, its nearest positioned ancestor. The two happen to
    // agree with window coordinates because the backdrop starts at 0, 0.
    EXPECT_EQ(h.bounds("menu"), (Rect{30, 40, 100, 50}));
    // Right and bottom insets are measured from the far edges: 400 - 10 - 30 = 360 and 300 - 20 -
    // 30 = 250.
    EXPECT_EQ(h.bounds("corner"), (Rect{360, 250, 30, 30}));
}

TEST(Layout, BaselineAlignment) {
    Harness h({400, 100});
    h.set_root([](Window&) {
        return div().flex_row().items_baseline()
            .child(div().id("big").text_size(32).child("Big"))
            .child(div().id("small").text_size(12).child("small"));
    });
    // Baselines: line height 1.618 x size, glyph box centred, ascent 0.8 em.
    auto baseline = [](float size) { return (1.618f * size - size) / 2 + 0.8f * size; };
    float big = h.bounds("big").y + baseline(32), small = h.bounds("small").y + baseline(12);
    EXPECT_NEAR(big, small, 0.01);
}

TEST(Layout, TextWrapsClampsAndCentres) {
    Harness h({400, 300});
    h.set_root([](Window&) {
        return div().child(div().flex_col().w(80)
            .child(div().id("wrap").child("aaaa bbbb cccc"))          // 8 px per char, 10 per line
            .child(div().id("clamp").line_clamp(2).child("aaaa bbbb cccc dddd eeee"))
            .child(div().id("centre").text_center().child("ab")));
    });
    EXPECT_EQ(h.text("wrap"), "aaaa bbbb\ncccc");
    EXPECT_NEAR(h.bounds("wrap").height, 2 * 1.618f * 16, 0.01);
    // The second line is nine characters, so the ellipsis is the tenth and just fits the 80 px; no
    // letter has to make way for it.
    EXPECT_EQ(h.text("clamp"), "aaaa bbbb\ncccc dddd\u2026");
    const Node& centre = h.get("centre");
    ASSERT_EQ(centre.children.size(), 1u);
    // A div's text lives in a child node, whose block holds the laid-out lines. Two characters are
    // 16 px wide, so centring leaves (80 - 16) / 2 = 32 before them.
    EXPECT_EQ(centre.children[0]->block->lines[0].x, 32);
}

TEST(Layout, InheritedTextStyle) {
    Harness h({400, 300});
    h.set_root([](Window&) {
        return div().font_family("Consolas").text_size(11).text_color(rgb(0xff0000))
            .child(div().id("inner").font_weight(600).child("x"));
    });
    const Node& inner = h.get("inner");
    // Read from the text node, where the outer family, size and colour meet the weight set on the
    // inner div.
    const TextStyle& ts = *inner.children[0]->text_style;
    EXPECT_EQ(ts.family, "Consolas");
    EXPECT_EQ(ts.size, 11);
    EXPECT_EQ(ts.weight, 600);
    EXPECT_EQ(ts.color, rgb(0xff0000));
}

TEST(Layout, PaintOrderIsChildOrderWithClipAndRadius) {
    Harness h({200, 200});
    h.set_root([](Window&) {
        return div().size_full()
            .child(div().id("pill").w(60).h(20).rounded_full().bg(rgb(0x00ff00)).overflow_hidden()
                .child(div().w(100).h(100).bg(rgb(0x0000ff))))
            .child(div().absolute().inset_0().bg(rgba(0x00000080)));
    });
    const auto& cmds = h.window().display_list().commands;
    // Fatal, because the checks below index the first four commands.
    ASSERT_GE(cmds.size(), 4u);
    auto& pill = std::get<QuadCmd>(cmds[0]);
    EXPECT_EQ(pill.radius, Corners::all(10)); // capped at half the height
    EXPECT_TRUE(std::holds_alternative<PushClipCmd>(cmds[1]));
    EXPECT_EQ(std::get<QuadCmd>(cmds[2]).background, rgb(0x0000ff));
    // The clip closes straight after the pill's child, so the overlay that follows is painted over
    // the whole window and not cut to the pill.
    EXPECT_TRUE(std::holds_alternative<PopClipCmd>(cmds[3]));
    EXPECT_EQ(std::get<QuadCmd>(cmds.back()).background, rgba(0x00000080));
}

} // namespace

namespace {

TEST(Layout, ModalCentredWithMaxWidthAndCappedScrollingList) {
    Harness h({1000, 600});
    h.set_root([](Window&) {
        std::vector<Element> rows;
        for (int i = 0; i < 40; ++i) rows.push_back(div().h(30));
        return div().size_full().relative().child(
            div().id("backdrop").absolute().inset_0().flex_col().items_center().pt(32).px_(16).child(
                div().id("modal").w_full().max_w(580).flex_col().border().child(div().id("search").h(40)).child(
                    div().id("list").flex_col().max_h(380).overflow_y_scroll().children(std::move(rows)))));
    });
    // Side padding leaves 968, more than the cap of 580, so the modal is centred at (1000 - 580) /
    // 2 = 210. Its height is the capped list, the search box and a 1 px border above and below.
    EXPECT_EQ(h.bounds("modal"), (Rect{210, 32, 580, 380 + 40 + 2}));
    // The forty rows need 1200 px; the cap makes the list scroll instead of stretching the modal.
    EXPECT_EQ(h.bounds("list").height, 380);
}

TEST(Layout, WrappingDescriptionBesideChipsThatKeepTheirWidth) {
    Harness h({200, 300});
    h.set_root([](Window&) {
        return div().size_full().child(
            div().id("row").flex_row().items_center().justify_between().gap(12).w(200)
                .child(div().id("desc").flex_1().min_w(0).child("Move the selection down one row"))
                .child(div().id("chips").flex_shrink_0().flex_row().items_center().gap(4)
                           .child(div().id("chip-a").px_(4).child("↓"))
                           .child(div().id("chip-b").px_(4).child("j"))));
    });
    // Chips: 8 + 8 padding each plus one character, 4 apart.
    EXPECT_EQ(h.bounds("chips").width, 16 + 4 + 16);
    EXPECT_EQ(h.bounds("chip-b").x - h.bounds("chip-a").right(), 4);
    // The chips refuse to shrink, so the description takes what the gap and their 36 px leave,
    // which is 152. Without min_w(0) its content could hold it wider.
    EXPECT_EQ(h.bounds("desc").width, 200 - 12 - 36);
    EXPECT_GT(h.bounds("desc").height, 2 * 25); // wrapped onto three lines
    EXPECT_EQ(h.bounds("chips").right(), 200);
}

} // namespace
