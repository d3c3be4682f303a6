/*
 * Feeds pairs of display lists to damage() and checks the rectangles that come back. The first
 * test edits one command of a shared base frame per case and bounds the result from both sides:
 * what it must cover and what it may not exceed. The second covers a changed window size, the
 * limit on the number of areas, and the merging of neighbours. Small helpers build the commands
 * and lists with fixed metrics, so the expected rectangles can be worked out by hand.
 */
#include "ui/damage.hpp"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

using namespace ui;

namespace {

QuadCmd quad(Rect r, Rgba bg = black()) { return QuadCmd{r, bg, {}, {}, {}}; }

// Builds a line without a text system. Each call allocates a new object, so two lines with the
// same text have different pointers, which the "shaped again" case relies on to show that content
// is compared.
std::shared_ptr<const ShapedLine> shaped(std::string text, float width) {
    auto l = std::make_shared<ShapedLine>();
    l->text = std::move(text);
    l->width = width;
    l->ascent = 12;
    l->descent = 4;
    l->font_size = 14;
    return l;
}

DisplayList list_of(std::vector<DrawCmd> commands, Size viewport = {800, 600}) {
    DisplayList l;
    l.commands = std::move(commands);
    l.viewport = viewport;
    return l;
}

// Shared edges count as inside, so a rectangle is inside itself and an exact fit passes.
bool inside(const Rect& inner, const Rect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() && inner.bottom() <= outer.bottom();
}

TEST(Damage, OnlyWhatAFrameChangedIsRepainted) {
    const Rgba grey{0.5f, 0.5f, 0.5f, 1}, red{1, 0, 0, 1};
    const auto clock = shaped("12:04", 40), next_clock = shaped("12:05", 40);
    const Rect whole{0, 0, 800, 600};
    // The cases below edit this list by position: 1 is the clip, 2 the fill, 3 the clock, 5 the
    // opacity and 6 the icon. Inserting a command here means renumbering them.
    const std::vector<DrawCmd> base = {
        quad(whole, grey),                     // the window's background
        PushClipCmd{{0, 500, 800, 100}, {}},   // the player bar
        quad({10, 540, 300, 3}, red),          // the seek bar's fill
        LineCmd{clock, {700, 530}, 20},        // the clock
        PopClipCmd{},
        PushOpacityCmd{0.5f},
        SvgCmd{"icons/play.svg", {20, 20, 16, 16}, black()},
        PopOpacityCmd{},
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<DrawCmd>&)> change;
        std::vector<Rect> must_cover; // areas the damage must include
        std::optional<Rect> within;   // and stay inside of, when set
    };
    // An empty must_cover means no damage at all is expected, and within is then not looked at.
    // Elsewhere within leaves a few pixels of slack: the icon spans 20 to 36 on both axes, and its
    // damage may reach from 15 to 41.
    const std::vector<Case> cases = {
        {"nothing", [](auto&) {}, {}, Rect{}},
        {"the same text shaped again", [](auto& c) { c[3] = LineCmd{shaped("12:04", 40), {700, 530}, 20}; }, {}, Rect{}},
        {"the clock ticks",
         [&](auto& c) { c[3] = LineCmd{next_clock, {700, 530}, 20}; },
         {{700, 530, 40, 20}},
         Rect{680, 510, 80, 60}},
        {"the fill grows a pixel",
         [&](auto& c) { c[2] = quad({10, 540, 301, 3}, red); },
         {{10, 540, 301, 3}},
         Rect{5, 535, 310, 13}},
        {"a clip moves: all it covered and covers",
         [](auto& c) { c[1] = PushClipCmd{{0, 490, 800, 110}, {}}; },
         {{0, 490, 800, 110}},
         std::nullopt},
        {"an opacity changes: what it covers",
         [](auto& c) { c[5] = PushOpacityCmd{1.0f}; },
         {{20, 20, 16, 16}},
         Rect{15, 15, 26, 26}},
        {"another number of commands: the whole window",
         [&](auto& c) { c.push_back(quad({1, 1, 1, 1})); },
         {whole},
         std::nullopt},
        {"another kind of command at a place: the whole window",
         [&](auto& c) { c[6] = quad({20, 20, 16, 16}); },
         {whole},
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case changes its own copy, so no edit carries over into the next.
        auto after = base;
        c.change(after);
        const auto areas = damage(list_of(base), list_of(after));
        if (c.must_cover.empty()) {
            EXPECT_TRUE(areas.empty()) << c.name;
            continue;
        }
        for (const Rect& need : c.must_cover) {
            bool covered = false;
            // One area has to hold the whole rectangle; two areas that cover it between them would
            // not pass.
            for (const Rect& a : areas) covered |= inside(need, a);
            EXPECT_TRUE(covered) << c.name;
        }
        if (c.within) {
            for (const Rect& a : areas) EXPECT_TRUE(inside(a, *c.within)) << c.name;
        }
        for (const Rect& a : areas) {
            // Damage may be padded, but the padding has to be cut off at the window's edge.
            EXPECT_TRUE(inside(a, whole)) << c.name << ": nothing past the window";
            EXPECT_EQ(a.x, std::floor(a.x)) << c.name << ": whole pixels";
            EXPECT_EQ(a.width, std::floor(a.width)) << c.name;
        }
    }
}

TEST(Damage, AnotherWindowSizeRepaintsAllAndManyAreasMerge) {
    // The quads are identical and just the width differs, so the full 900x600 result comes from
    // the viewport alone.
    const auto a = list_of({quad({0, 0, 10, 10})}, {800, 600});
    const auto b = list_of({quad({0, 0, 10, 10})}, {900, 600});
    ASSERT_EQ(damage(a, b).size(), 1u);
    EXPECT_EQ(damage(a, b)[0], (Rect{0, 0, 900, 600}));

    // Twenty changed cells far apart: at most the limit, and together they cover every cell.
    std::vector<DrawCmd> before, after;
    // Cells start at 0, 40, up to 760 and are 10 wide, leaving gaps of 30. The limit of 4 passed
    // below therefore forces areas to merge across unchanged space.
    for (int i = 0; i < 20; ++i) {
        before.push_back(quad({static_cast<float>(i * 40), 0, 10, 10}));
        after.push_back(quad({static_cast<float>(i * 40), 0, 10, 10}, Rgba{1, 1, 1, 1}));
    }
    const auto areas = damage(list_of(before), list_of(after), 4);
    EXPECT_LE(areas.size(), 4u);
    for (int i = 0; i < 20; ++i) {
        bool covered = false;
        for (const Rect& r : areas) covered |= inside({static_cast<float>(i * 40), 0, 10, 10}, r);
        EXPECT_TRUE(covered) << i;
    }
    // Two neighbours become one area.
    const auto near = damage(list_of({quad({0, 0, 10, 10}), quad({10, 0, 10, 10})}),
                             list_of({quad({0, 0, 10, 10}, Rgba{1, 1, 1, 1}), quad({10, 0, 10, 10}, Rgba{1, 1, 1, 1})}));
    // The quads meet at x = 10 without overlapping, so touching edges are enough for a merge.
    EXPECT_EQ(near.size(), 1u);
}

} // namespace
