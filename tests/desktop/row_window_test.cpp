#include "desktop/row_window.hpp"

#include "ui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

using desktop::RowWindow;

namespace {

// A scrolling box with a header and `count` rows of varied height after it.
struct Rows {
    ui::testing::Harness h{{400, 300}};
    ui::ScrollHandle scroll;
    RowWindow rows;
    std::size_t count = 1000;
    std::string key = "a";

    Rows() {
        h.set_root([this](ui::Window&) {
            ui::Element box = ui::div().id("box").size_full().overflow_y_scroll().track_scroll(scroll).p(16).flex_col();
            box.child(ui::div().id("header").h(100).w_full());
            rows.append(box, 1, key, count, [](std::size_t i) { return i == 0 ? 16.0f : 10.0f; },
                        [](std::size_t i) {
                            return ui::div().id(fmt::format("row-{}", i)).w_full().h(20 + static_cast<float>(i % 7) * 10);
                        },
                        scroll);
            return box;
        });
    }
};

} // namespace

TEST(RowWindow, BuildsEveryRowOnceThenOnlyThoseNearTheView) {
    Rows r;
    r.key = "first";
    r.h.draw();
    EXPECT_EQ(r.rows.built_rows(), 1000u);
    const float extent = r.scroll.max_offset().height;
    const ui::Rect whole_500 = r.h.bounds("row-500");

    r.h.draw();
    EXPECT_LT(r.rows.built_rows(), 60u);
    EXPECT_FALSE(r.h.exists("row-500"));
    EXPECT_FLOAT_EQ(r.scroll.max_offset().height, extent);

    // Scrolled to row 500: it is built, at the place it had in the whole column.
    r.scroll.set_offset({0, whole_500.y - r.scroll.bounds().y - 50});
    r.h.draw();
    ASSERT_TRUE(r.h.exists("row-500"));
    EXPECT_FLOAT_EQ(r.h.bounds("row-500").y - r.scroll.bounds().y, 50);
    EXPECT_FLOAT_EQ(r.scroll.max_offset().height, extent);

    // The last row at the bottom.
    r.scroll.set_offset({0, extent});
    r.h.draw();
    ASSERT_TRUE(r.h.exists("row-999"));
    EXPECT_FLOAT_EQ(r.h.bounds("row-999").bottom() + 16, r.scroll.bounds().bottom());
}

TEST(RowWindow, ShortRunsAndNewRunsAreBuiltWhole) {
    Rows r;
    r.count = 150;
    r.h.draw();
    r.h.draw();
    EXPECT_EQ(r.rows.built_rows(), 150u);

    r.count = 1000;
    r.h.draw();
    r.h.draw();
    EXPECT_LT(r.rows.built_rows(), 60u);
    // Another run (another episode or tab) is measured anew.
    r.key = "b";
    r.h.draw();
    EXPECT_EQ(r.rows.built_rows(), 1000u);
}
