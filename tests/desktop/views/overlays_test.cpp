#include "desktop/views/overlays.hpp"

#include "desktop/theme/theme_choice.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/overlay_rows.hpp"
#include "ui/testing/harness.hpp"

#include <gtest/gtest.h>

namespace {

const theme::Theme& dark() {
    static const theme::Theme t = theme::palette(theme::ThemeChoice::OrbelwickDark, true);
    return t;
}

// A window with something under the overlay that counts the clicks reaching it.
struct Stage {
    ui::testing::Harness h{{1220, 800}};
    int below = 0;
    int backdrop = 0;
    int closed = 0;

    ui::ClickFn on_backdrop() {
        return [this](const ui::ClickEvent&, ui::EventContext&) { ++backdrop; };
    }
    void show(std::function<ui::Element()> overlay) {
        h.set_root([this, overlay](ui::Window&) {
            return ui::div()
                .relative()
                .size_full()
                .child(ui::div().id("under").size_full().on_click([this](const ui::ClickEvent&, ui::EventContext&) { ++below; }))
                .child(overlay());
        });
        h.draw();
    }
    // A point of the backdrop outside the panel.
    void click_beside(std::string_view panel) {
        ui::Rect r = h.bounds(panel);
        ui::Point p{r.x / 2, r.y + r.height + (800 - r.y - r.height) / 2};
        if (r.x < 4) p = {r.x + r.width / 2, r.y + r.height + 20};
        h.press_at(p);
        h.release_at(p);
    }
};

} // namespace

TEST(Overlays, BackdropClickReachesTheBackdropOnlyAndPanelClicksStop) {
    const auto& t = dark();
    struct Case {
        const char* name;
        const char* panel;
        const char* inside; // an element inside the panel that has no handler of its own
        std::function<ui::Element(Stage&)> build;
    };
    ui::ScrollHandle about_scroll;
    ui::ScrollHandle shortcuts_scroll;
    ui::UniformListScrollHandle list_scroll;
    const Case cases[] = {
        {"shortcuts", "shortcuts-modal", "shortcuts-modal",
         [&](Stage& s) { return overlays::shortcuts_overlay(t, false, {1220, 800}, shortcuts_scroll, s.on_backdrop()); }},
        {"about", "about-modal", "about-body",
         [&](Stage& s) {
             return overlays::about_box(t, 800, about_scroll, s.on_backdrop(),
                                        [&s](const ui::ClickEvent&, ui::EventContext&) { ++s.closed; });
         }},
        {"palette", "palette-modal", "palette-list",
         [&](Stage& s) {
             auto list = overlays::palette_list(
                 3, [](std::size_t i) { return ui::div().id("row-" + std::to_string(i)).h(30).child(ui::text("row")); },
                 list_scroll, t);
             return overlays::palette_overlay(t, ui::div().id("query").h(20), std::move(list), s.on_backdrop());
         }},
    };
    for (const auto& c : cases) {
        Stage s;
        s.show([&] { return c.build(s); });
        ASSERT_TRUE(s.h.exists(c.panel)) << c.name;
        s.h.click(c.inside);
        EXPECT_EQ(s.backdrop, 0) << c.name << ": a click inside the panel stops there";
        s.click_beside(c.panel);
        EXPECT_EQ(s.backdrop, 1) << c.name << ": a click beside the panel reaches the backdrop";
        EXPECT_EQ(s.below, 0) << c.name << ": nothing under the overlay sees either click";
    }
}

TEST(Overlays, AboutCloseButtonClosesWithoutReachingTheBackdrop) {
    Stage s;
    ui::ScrollHandle scroll;
    s.show([&] {
        return overlays::about_box(dark(), 800, scroll, s.on_backdrop(),
                                   [&s](const ui::ClickEvent&, ui::EventContext&) { ++s.closed; });
    });
    s.h.click("close-about");
    EXPECT_EQ(s.closed, 1);
    EXPECT_EQ(s.backdrop, 0);
    // The body is bounded by the window and scrolls the credits.
    EXPECT_LE(s.h.bounds("about-body").height, 596);
    EXPECT_GT(s.h.get("about-body").children.size(), 5u);
}

TEST(Overlays, ContextMenuClosesOnLeftAndRightPressesBesideIt) {
    const auto& t = dark();
    Stage s;
    std::vector<ui::MouseButton> presses;
    s.show([&] {
        std::vector<ui::Element> rows;
        rows.push_back(ui::div().id("context-menu-item-0").h(t.context_menu_row_height).child(ui::text("Open")));
        return overlays::context_menu_overlay(t, {100, 120}, std::move(rows),
                                              [&](const ui::MouseDownEvent& e, ui::EventContext&) { presses.push_back(e.button); });
    });
    EXPECT_EQ(s.h.bounds("context-menu").x, 100);
    EXPECT_EQ(s.h.bounds("context-menu").y, 120);
    EXPECT_EQ(s.h.bounds("context-menu").width, t.context_menu_width);
    // On the menu: nothing reaches the backdrop.
    s.h.press("context-menu-item-0", ui::MouseButton::Left);
    s.h.release("context-menu-item-0", ui::MouseButton::Left);
    s.h.press("context-menu", ui::MouseButton::Right);
    s.h.release("context-menu", ui::MouseButton::Right);
    EXPECT_TRUE(presses.empty());
    // Beside it: the left and the right button, not the middle one.
    for (auto b : {ui::MouseButton::Left, ui::MouseButton::Right, ui::MouseButton::Middle}) {
        s.h.press_at({600, 600}, b);
        s.h.release_at({600, 600}, b);
    }
    EXPECT_EQ(presses, (std::vector<ui::MouseButton>{ui::MouseButton::Left, ui::MouseButton::Right}));
    EXPECT_EQ(s.below, 0);
}

TEST(Overlays, ShortcutsModalColumnsForTheWindow) {
    const auto& t = dark();
    struct Case {
        const char* name;
        ui::Size window;
        float modal_width;
        int lines; // lines of group columns
    };
    const Case cases[] = {
        // 712 wide (the backdrop's padding on each side): two columns fit, three do not.
        {"narrow and tall", {760, 1000}, 712, 3},
        {"wide and tall", {1220, 1100}, 720, 3},
        // Three lines of two columns would not fit in 800: three columns, two lines.
        {"default window", {1220, 800}, 862, 2},
        // The wrapped descriptions make three lines of two columns taller than 900 as well.
        {"wide window of 900", {1440, 900}, 862, 2},
    };
    for (const auto& c : cases) {
        ui::testing::Harness h(c.window);
        ui::ScrollHandle scroll;
        h.set_root([&](ui::Window&) {
            return ui::div().relative().size_full().child(
                overlays::shortcuts_overlay(t, false, c.window, scroll, [](const ui::ClickEvent&, ui::EventContext&) {}));
        });
        h.draw();
        EXPECT_EQ(h.bounds("shortcuts-modal").width, c.modal_width) << c.name;
        const ui::Node& groups = h.get("shortcuts-groups");
        ASSERT_EQ(groups.children.size(), 6u);
        int lines = 1;
        for (std::size_t i = 1; i < 6; ++i) lines += groups.children[i]->bounds.y > groups.children[i - 1]->bounds.y;
        EXPECT_EQ(lines, c.lines) << c.name;
        // Everything shows: no column reaches below the groups' box.
        for (const auto& column : groups.children) EXPECT_LE(column->bounds.bottom(), groups.bounds.bottom()) << c.name;
    }
}

TEST(Overlays, ShortcutsModalStaysInsideAShortWindowAndItsGroupsScroll) {
    ui::testing::Harness h({900, 600});
    ui::ScrollHandle scroll;
    h.set_root([&](ui::Window&) {
        return ui::div().relative().size_full().child(
            overlays::shortcuts_overlay(dark(), false, {900, 600}, scroll, [](const ui::ClickEvent&, ui::EventContext&) {}));
    });
    h.draw();
    ui::Rect r = h.bounds("shortcuts-modal");
    EXPECT_EQ(r.y, 24);
    EXPECT_EQ(r.y + r.height, 600 - 24);
    const float before = h.bounds("shortcuts-groups").y;
    h.wheel("shortcuts-groups", 200);
    // The header stays; the columns move up under it.
    EXPECT_EQ(h.bounds("shortcuts-groups").y, before);
    EXPECT_LT(h.get("shortcuts-groups").children.at(0)->bounds.y, before);
}

TEST(Overlays, ScrollFrameCuesShowWhileContentLiesPastAnEdge) {
    struct Case {
        const char* name;
        int rows;      // of 30 in a box of 100
        float wheel;   // turned before looking, from the top
        bool above;
        bool below;
    };
    const Case cases[] = {
        {"content that fits", 3, 0, false, false},
        {"at the top", 10, 0, false, true},
        {"in the middle", 10, 90, true, true},
        {"at the end", 10, 1000, true, false},
    };
    for (const auto& c : cases) {
        ui::testing::Harness h({300, 300});
        ui::ScrollHandle scroll;
        int row_clicks = 0;
        h.set_root([&](ui::Window&) {
            std::vector<ui::Element> rows;
            for (int i = 0; i < c.rows; ++i)
                rows.push_back(ui::div().h(30).flex_shrink_0().on_click([&](const ui::ClickEvent&, ui::EventContext&) { ++row_clicks; }));
            ui::Element box = ui::div().id("box").flex_col().h(100).overflow_y_scroll().track_scroll(scroll).children(std::move(rows));
            // The panel's padding is where the cues go.
            return ui::div().size_full().flex_col().py(overlays::scroll_cue_height).child(
                overlays::scroll_frame("box", std::move(box), scroll, dark()));
        });
        // The first frame has no layout to go by yet; the one it asks for shows the cues.
        h.settle();
        if (c.wheel != 0) h.wheel("box", c.wheel);
        EXPECT_EQ(h.exists("box-more-above"), c.above) << c.name;
        EXPECT_EQ(h.exists("box-more-below"), c.below) << c.name;
        const ui::Rect box = h.bounds("box");
        EXPECT_EQ(box.height, 100) << c.name << ": the cues take no room";
        // A cue lies just outside its edge of the box, over none of what scrolls: a click on it
        // reaches no row.
        const struct {
            const char* id;
            float from, to; // the strip it lies in
        } cues[] = {{"box-more-above", box.y - overlays::scroll_cue_height, box.y},
                    {"box-more-below", box.bottom(), box.bottom() + overlays::scroll_cue_height}};
        for (const auto& cue : cues) {
            if (!h.exists(cue.id)) continue;
            const ui::Rect r = h.bounds(cue.id);
            EXPECT_TRUE(r.y >= cue.from - 0.5f && r.bottom() <= cue.to + 0.5f)
                << c.name << ": " << cue.id << " at " << r.y << ".." << r.bottom() << ", its strip " << cue.from << ".." << cue.to;
            const int before = row_clicks;
            h.click(cue.id);
            EXPECT_EQ(row_clicks, before) << c.name << ": " << cue.id << " lies over a row";
        }
    }
}
