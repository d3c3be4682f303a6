/*
 * Checks the pure size calculations of the window: which panes show at a width, where a context
 * menu goes, and how tall the about text may grow. The functions take plain numbers and a theme,
 * so no window is opened. The expected pixels depend on the sizes in the theme and change with
 * them.
 */
#include "desktop/shell/window_layout.hpp"

#include "desktop/theme/theme_choice.hpp"

#include <gtest/gtest.h>

using window_layout::PaneLayout;

// The cases sit on both sides of each limit: 1071 and 1072 for compact detail, 859 and 860 for
// narrow, 691 for compact detail when narrow. Without a list view the detail flag has no effect,
// so at 700 the list stays.
TEST(WindowLayout, PanesByWidthAndView) {
    const theme::Theme t = theme::palette(theme::ThemeChoice::OrbelwickDark, true);
    struct Case {
        const char* name;
        float width;
        bool list_view;
        bool narrow_detail;
        PaneLayout expected;
    };
    const Case cases[] = {
        {"default window", 1220, true, false, {false, true, true, false}},
        {"compact detail from 1071", 1071, true, false, {false, true, true, true}},
        {"1072 is roomy", 1072, true, false, {false, true, true, false}},
        {"860 is not narrow", 860, true, false, {false, true, true, true}},
        {"859 is narrow: the list", 859, true, false, {true, true, false, false}},
        {"narrow with the detail open", 859, true, true, {true, false, true, false}},
        {"narrow detail compact under 692", 691, true, true, {true, false, true, true}},
        {"search, browse, sources grid stand alone", 1220, false, false, {false, true, false, false}},
        {"... even when narrow with the detail flag", 700, false, true, {true, true, false, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(window_layout::pane_layout(c.width, c.list_view, c.narrow_detail, t), c.expected) << c.name;
}

TEST(WindowLayout, ContextMenuStaysInsideTheWindow) {
    const theme::Theme t = theme::palette(theme::ThemeChoice::OrbelwickDark, true);
    const float show_menu = window_layout::context_menu_height(6, 1, t);
    EXPECT_EQ(show_menu, 187);
    struct Case {
        const char* name;
        ui::Point anchor;
        ui::Size viewport;
        ui::Point expected;
    };
    // A margin of 8 is kept. On the right, 996 is 1220 - 8 - 216, the menu being 216 wide. In the
    // 200 by 150 window the same sums give -24 and -45, and both are raised to 8, so the top left
    // corner wins when the menu cannot fit.
    const Case cases[] = {
        {"near the top left", {5, 5}, {1220, 800}, {8, 8}},
        {"near the right edge", {1210, 300}, {1220, 800}, {996, 300}},
        {"near the bottom", {400, 790}, {1220, 800}, {400, 800 - 187 - 8}},
        {"a window smaller than the menu", {100, 100}, {200, 150}, {8, 8}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_layout::context_menu_origin(c.anchor, c.viewport, show_menu, t), c.expected) << c.name;
    }
}

// At 800 the body gets 204 less, 596. Taking 204 from 300 would leave 96, but the result is held
// at a minimum of 120.
TEST(WindowLayout, AboutBodyHeight) {
    const theme::Theme t = theme::palette(theme::ThemeChoice::OrbelwickDark, true);
    EXPECT_EQ(window_layout::about_body_max_height(800, t), 596);
    EXPECT_EQ(window_layout::about_body_max_height(300, t), 120);
}
