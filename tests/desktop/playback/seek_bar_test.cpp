#include "desktop/playback/seek_bar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace sb = seek_bar;

TEST(SeekBar, PositionUnderThePointer) {
    const ui::Rect bar{100, 10, 200, 20};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* name;
        std::optional<std::uint64_t> duration;
        std::optional<ui::Rect> bounds;
        float x;
        std::optional<std::int64_t> expected;
    };
    const std::vector<Row> rows = {
        {"left edge", 60000, bar, 100, 0},
        {"left of the bar", 60000, bar, -5000, 0},
        {"middle", 60000, bar, 200, 30000},
        {"right edge", 60000, bar, 300, 60000},
        {"right of the bar", 60000, bar, 9000, 60000},
        {"half of 1001 rounds away from zero", 1001, ui::Rect{0, 0, 2, 1}, 1, 501},
        {"no duration", std::nullopt, bar, 200, std::nullopt},
        {"zero duration", 0, bar, 200, std::nullopt},
        {"not laid out", 60000, std::nullopt, 200, std::nullopt},
        {"1 px wide", 60000, ui::Rect{0, 0, 1, 20}, 0.5f, std::nullopt},
        {"1.5 px wide", 60000, ui::Rect{0, 0, 1.5f, 20}, 0.75f, 30000},
        {"NaN width", 60000, ui::Rect{0, 0, nan, 20}, 10, std::nullopt},
        {"NaN pointer", 60000, bar, nan, 0},
        {"infinite pointer", 60000, bar, inf, 60000},
        {"huge duration saturates", std::numeric_limits<std::uint64_t>::max(), bar, 300,
         std::numeric_limits<std::int64_t>::max()},
    };
    for (const Row& r : rows) EXPECT_EQ(sb::position_at(r.duration, r.bounds, r.x), r.expected) << r.name;
}

TEST(SeekBar, PaintedShapes) {
    const ui::Rect bar{10, 0, 100, 20};
    sb::Paint idle{true, 1000, 0, false};

    // Fraction 0: no fill, the thumb's left edge on the bar's left end.
    auto s = sb::shapes(idle, bar);
    EXPECT_EQ(s.track, (ui::Rect{10, 8.5f, 100, 3}));
    EXPECT_FALSE(s.fill);
    ASSERT_TRUE(s.thumb);
    EXPECT_FLOAT_EQ(s.thumb->x, 10);

    // Fraction 1 (and beyond): full fill, the thumb's right edge on the right end.
    for (std::int64_t pos : {1000, 5000}) {
        s = sb::shapes({true, 1000, pos, false}, bar);
        ASSERT_TRUE(s.fill);
        EXPECT_FLOAT_EQ(s.fill->width, 100);
        EXPECT_FLOAT_EQ(s.thumb->right(), 110);
    }

    // A fill of exactly 0.5 px is not painted; a negative position fills nothing.
    EXPECT_FALSE(sb::shapes({true, 1000, 5, false}, ui::Rect{0, 0, 100, 20}).fill);
    EXPECT_FALSE(sb::shapes({true, 1000, -300, false}, bar).fill);

    // Dragging draws the thicker track and the larger thumb.
    s = sb::shapes({true, 1000, 500, true}, bar);
    EXPECT_FLOAT_EQ(s.track.height, 5);
    EXPECT_FLOAT_EQ(s.thumb->width, 13);
    EXPECT_FLOAT_EQ(s.thumb->center().x, 60);

    // No thumb below 12 px; exactly 12 px has one.
    EXPECT_FALSE(sb::shapes({true, 1000, 500, false}, ui::Rect{0, 0, 11.9f, 20}).thumb);
    EXPECT_TRUE(sb::shapes({true, 1000, 500, false}, ui::Rect{0, 0, 12, 20}).thumb);

    // Without a duration only the track.
    s = sb::shapes({false, 0, 500, false}, bar);
    EXPECT_FALSE(s.fill);
    EXPECT_FALSE(s.thumb);
}
