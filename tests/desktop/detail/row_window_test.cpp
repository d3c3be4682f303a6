#include "desktop/detail/row_window.hpp"

#include "ui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>

using desktop::RowWindow;

namespace {

float real_height(std::size_t i) { return 20 + static_cast<float>(i % 7) * 10; }

// A scrolling box with a header and `count` rows of varied height after it; `guess` is what the
// rows not measured yet are taken to be, as a factor of their real height.
struct Rows {
    ui::testing::Harness h{{400, 300}};
    ui::ScrollHandle scroll;
    RowWindow rows;
    std::size_t count;
    std::string key = "a";
    float guess;

    // The first frame is drawn here.
    explicit Rows(std::size_t n = 1000, float guess_factor = 1) : count(n), guess(guess_factor) {
        h.set_root([this](ui::Window& w) {
            ui::Element box = ui::div().id("box").size_full().overflow_y_scroll().track_scroll(scroll).p(16).flex_col();
            box.child(ui::div().id("header").h(100).w_full());
            const bool again = rows.append(
                box, 1, key, count, [](std::size_t i) { return i == 0 ? 16.0f : 10.0f; },
                [this](std::size_t i) { return guess * real_height(i); },
                [](std::size_t i) { return ui::div().id(fmt::format("row-{}", i)).w_full().h(real_height(i)); }, scroll);
            if (again) w.refresh();
            return box;
        });
    }
    // Where row i stands in the whole column, from the top of the scrolled content.
    static float whole_y(std::size_t i) {
        float y = 16 + 100;
        for (std::size_t k = 0; k < i; ++k) y += (k == 0 ? 16.0f : 10.0f) + real_height(k);
        return y + (i == 0 ? 16.0f : 10.0f);
    }
    float content_y(std::size_t i) const { return h.bounds(fmt::format("row-{}", i)).y - scroll.bounds().y + scroll.offset().y; }
    void scroll_to(float y) {
        scroll.set_offset({0, y});
        h.window().refresh();
        h.settle();
    }
    // The built rows cover the part of the view below the header.
    void expect_view_covered() const {
        const ui::Rect view = scroll.bounds();
        float top = std::max(view.y, h.bounds("header").bottom());
        for (std::size_t i = 0; i < count && top < view.bottom() - 1; ++i) {
            const std::string id = fmt::format("row-{}", i);
            if (!h.exists(id)) continue;
            const ui::Rect r = h.bounds(id);
            if (r.bottom() <= top) continue;
            ASSERT_LE(r.y, top + 16.5f) << "a gap above " << id << " at offset " << scroll.offset().y;
            top = r.bottom();
        }
        EXPECT_GE(top, view.bottom() - 1) << "the view's bottom is not covered at offset " << scroll.offset().y;
    }
};

} // namespace

TEST(RowWindow, TextHeightGuesses) {
    struct Case {
        const char* text;
        float width; // 10 characters of a 10 px font per line at 50 px
        float lines;
    };
    const Case cases[] = {
        {"", 50, 1},           {"abcdefghij", 50, 1}, {"abcdefghijk", 50, 2}, {"a\nb", 50, 2},
        {"abc\n", 50, 2},      {"ééééééééé", 50, 1},  {"abc", 0, 3},          {"abcdefghijklmnopqrstuvwxy", 50, 3},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(desktop::estimated_text_height(c.text, 10, 16, c.width), c.lines * 16) << c.text << " at " << c.width;
}

TEST(RowWindow, ALongRunIsBuiltNearTheViewFromItsFirstFrame) {
    Rows r;
    EXPECT_LT(r.rows.built_rows(), 60u);
    EXPECT_FALSE(r.h.exists("row-500"));
    r.expect_view_covered();
    // Guesses that were right: every row stands where the whole column has it.
    EXPECT_FLOAT_EQ(r.content_y(3), Rows::whole_y(3));
    const float extent = r.scroll.max_offset().height;
    EXPECT_FLOAT_EQ(extent, Rows::whole_y(999) + real_height(999) + 16 - r.scroll.bounds().height);

    r.scroll_to(Rows::whole_y(500) - 50);
    ASSERT_TRUE(r.h.exists("row-500"));
    EXPECT_FLOAT_EQ(r.h.bounds("row-500").y - r.scroll.bounds().y, 50);
    EXPECT_LT(r.rows.built_rows(), 60u);

    r.scroll_to(extent);
    ASSERT_TRUE(r.h.exists("row-999"));
    EXPECT_FLOAT_EQ(r.h.bounds("row-999").bottom() + 16, r.scroll.bounds().bottom());
}

// Guesses too large and too small: the view is always covered, and scrolling down never moves
// what is in view; once measured, a row keeps its place.
TEST(RowWindow, WrongGuessesNeverLeaveTheViewEmptyNorMoveItWhileScrollingDown) {
    for (float guess : {0.3f, 2.5f}) {
        SCOPED_TRACE(fmt::format("guess {}", guess));
        Rows r(1000, guess);
        r.expect_view_covered();
        for (int step = 0; step < 120; ++step) {
            // The first row wholly in view before the step.
            std::size_t watched = 0;
            while (watched < r.count && (!r.h.exists(fmt::format("row-{}", watched)) ||
                                         r.h.bounds(fmt::format("row-{}", watched)).y < r.scroll.bounds().y))
                ++watched;
            ASSERT_LT(watched, r.count);
            const float before = r.h.bounds(fmt::format("row-{}", watched)).y;
            const float from = r.scroll.offset().y;
            r.scroll_to(from + 90);
            const float moved = r.scroll.offset().y - from;
            ASSERT_TRUE(r.h.exists(fmt::format("row-{}", watched)));
            ASSERT_FLOAT_EQ(r.h.bounds(fmt::format("row-{}", watched)).y, before - moved) << "row " << watched;
            r.expect_view_covered();
            EXPECT_LT(r.rows.built_rows(), 80u);
        }
        // Back up: what was measured on the way down stands where it was.
        const float at_row_40 = r.scroll.offset().y;
        r.scroll_to(0);
        r.scroll_to(at_row_40);
        r.expect_view_covered();
        r.scroll_to(0);
        EXPECT_FLOAT_EQ(r.content_y(3), Rows::whole_y(3));
    }
}

TEST(RowWindow, ShortRunsAreBuiltWholeAndANewRunIsMeasuredAnew) {
    Rows r(150);
    EXPECT_EQ(r.rows.built_rows(), 150u);

    r.count = 1000;
    r.h.window().refresh();
    r.h.settle();
    EXPECT_LT(r.rows.built_rows(), 60u);
    r.scroll_to(Rows::whole_y(300));
    EXPECT_TRUE(r.h.exists("row-300"));
    // Another run (another episode or tab) at the same offset: its rows near the view are built,
    // measured by the frame after.
    r.key = "b";
    r.guess = 2;
    r.h.window().refresh();
    EXPECT_TRUE(r.h.settle());
    EXPECT_LT(r.rows.built_rows(), 60u);
    r.expect_view_covered();
}

// Rows no layout has measured cost their whole text: a frame that builds such rows in view
// leaves those of the overscan to the frame after, so that one frame lays out about a view of
// them; settled, the overscan is built as before.
TEST(RowWindow, AFrameLaysOutAboutAViewOfRowsNotMeasuredYet) {
    Rows r;
    r.scroll_to(Rows::whole_y(300));
    const std::size_t settled = r.rows.built_rows();
    r.key = "b"; // another run: nothing of it measured
    r.h.window().refresh();
    r.h.draw();
    EXPECT_LT(r.rows.built_rows(), settled / 2);
    EXPECT_TRUE(r.h.settle());
    EXPECT_GE(r.rows.built_rows(), settled - 2);
    r.expect_view_covered();
}
