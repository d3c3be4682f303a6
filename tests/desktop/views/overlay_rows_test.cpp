/*
 * Builds the rows of the command palette, the shortcuts list and the credits on their own and
 * checks how they look. The palette and shortcut tests put the rows under a harness root and must
 * draw before they read backgrounds, bounds or text by element id. The credits test skips layout
 * and reads style and children straight from the returned elements. All of them take expected
 * colours and spacings from the same dark theme that the rows were built with.
 */
#include "desktop/views/overlay_rows.hpp"

#include "desktop/theme/theme_choice.hpp"
#include "desktop/views/builders.hpp"
#include "ui/testing/harness.hpp"

#include <gtest/gtest.h>

namespace {

const theme::Theme& dark() {
    // Built at the first call and kept until the program ends, so the reference stays valid in
    // every test.
    static const theme::Theme t = theme::palette(theme::ThemeChoice::OrbelwickDark, true);
    return t;
}

} // namespace

TEST(OverlayRows, PaletteRowMarksTheSelectionAndCutsLongTexts) {
    const auto& t = dark();
    ui::testing::Harness h({400, 300});
    int clicked = -1;
    // The second row's 120 and 60 characters can't fit the 300 wide list, which forces the cut; it
    // has no chip.
    const palette::RowDisplay rows[] = {
        {"Go to Queue", "Views", "2", builders::IconName::Play},
        {std::string(120, 'T'), std::string(60, 'k'), std::nullopt, builders::IconName::Podcast},
    };
    h.set_root([&](ui::Window&) {
        ui::Element list = ui::div().flex_col().w(300);
        for (std::size_t i = 0; i < 2; ++i) {
            // The handler copies i, because the loop variable is gone by the time a click arrives;
            // clicked is captured by reference so the test can read it.
            list.child(overlay_rows::palette_item_row(i, rows[i], i == 0, t,
                                                      [&, i](const ui::ClickEvent&, ui::EventContext&) { clicked = int(i); }));
        }
        return ui::div().flex_row().items_start().child(std::move(list));
    });
    h.draw();
    EXPECT_EQ(h.background("palette-item-0"), builders::rgba_of(t.accent_tint));
    EXPECT_EQ(h.background("palette-item-1"), builders::rgba_of(t.transparent));
    // Hovering changes the unselected row only.
    h.hover("palette-item-1");
    EXPECT_EQ(h.background("palette-item-1"), builders::rgba_of(t.subtle));
    h.hover("palette-item-0");
    EXPECT_EQ(h.background("palette-item-0"), builders::rgba_of(t.accent_tint));
    // One line each, whatever the length; the chip stands inside the row.
    EXPECT_EQ(h.bounds("palette-item-1").width, 300);
    EXPECT_NE(h.text("palette-item-1").find("…"), std::string::npos);
    EXPECT_EQ(h.bounds("palette-item-0").height, h.bounds("palette-item-1").height);
    EXPECT_NE(h.text("palette-item-0").find("2"), std::string::npos);
    // clicked starts at -1, so a 1 shows that this row's own handler ran with its own index.
    h.click("palette-item-1");
    EXPECT_EQ(clicked, 1);
}

TEST(OverlayRows, ShortcutRowsShowOneChipPerLabel) {
    const auto& t = dark();
    ui::testing::Harness h({400, 300});
    std::vector<shortcuts::ShortcutRow> rows = {
        {"Move selection down", {"↓", "j"}},
        {"Continue here", {""}},
        {"A description long enough that it has to wrap onto a second line", {"Ctrl+Shift+L"}},
    };
    h.set_root([&](ui::Window&) {
        ui::Element column = ui::div().id("column").flex_col().w(260);
        std::size_t i = 0;
        // The ids follow the order of the input, row-0 to row-2, and each element is moved because
        // the column takes it over.
        for (auto& row : overlay_rows::shortcut_group_rows(rows, t)) column.child(std::move(row).id("row-" + std::to_string(i++)));
        return ui::div().flex_row().items_start().child(std::move(column));
    });
    h.draw();
    // Relies on a row's structure: child 0 is the description, child 1 the box whose children are
    // the chips.
    auto chips = [&](const char* id) { return h.get(id).children.at(1)->children.size(); };
    EXPECT_EQ(chips("row-0"), 2u);
    EXPECT_EQ(chips("row-1"), 0u);
    EXPECT_EQ(chips("row-2"), 1u);
    EXPECT_EQ(h.text("row-2").find("Ctrl+Shift+L") != std::string::npos, true);
    // The chips keep their width; the description wraps beside them.
    const ui::Node& chip_box = *h.get("row-2").children.at(1);
    EXPECT_GT(h.get("row-2").children.at(0)->height, chip_box.height);
    const ui::Node& two = *h.get("row-0").children.at(1);
    // The gap is measured from the first chip's right edge to the second one's left edge, so
    // padding inside the chips doesn't count.
    EXPECT_EQ(two.children.at(1)->bounds.x - two.children.at(0)->bounds.right(), t.space_4);
}

TEST(OverlayRows, CreditsBlocksLookAsTheirKind) {
    const auto& t = dark();
    auto lines = overlay_rows::credits_lines(credits::parse_credits("# H\npara\n| h |\n| A | B |\n> q1\n>\n> q2"), t);
    // Stops here on a wrong count, before the indexing below could run past the end. The seven
    // source lines give four elements: heading, paragraph, table and a single quote.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].node()->style.padding.top, t.space_8);
    EXPECT_EQ(lines[1].node()->style.text.color, builders::rgba_of(t.light_foreground));
    EXPECT_EQ(lines[2].node()->style.border_widths.left, 2);
    EXPECT_EQ(lines[2].node()->children.size(), 2u);
    EXPECT_EQ(lines[3].node()->style.background, builders::rgba_of(t.darker_background));
    // The bare > keeps q1 and q2 apart as two children without splitting the quote itself.
    EXPECT_EQ(lines[3].node()->children.size(), 2u);
}
