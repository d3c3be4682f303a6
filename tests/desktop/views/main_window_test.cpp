// The main window as a user meets it: which panes stand beside the sidebar, the overlays stacked
// over them in their order, and what clicks on an overlay's backdrop and panel do.

#include "desktop/desktop_fixture.hpp"
#include "desktop/shell/overlay_actions.hpp"
#include "desktop/shell/palette.hpp"
#include "ui/window.hpp"

#include <gtest/gtest.h>

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::View;
using desktop::testing::DesktopFixture;

namespace {

// One subscription with one episode, tied together by subscription_id. The id 'a' matters beyond
// this block: the pane test puts the same string in active_source to open the show's page, so the
// two must change together.
constexpr const char* one_show = R"sql(
    INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
      ('a', 'https://a.example/feed', 'Alpha', '', 'Ann');
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, show_notes, summary, played, current) VALUES
      ('a1', 'a', '1', 'Alpha one', 'https://a.example/1.mp3', '2024-01-01T00:00:00+00:00', '', '', 0, 1);
)sql";

// The ids of the root's direct children, in paint order.
std::vector<std::string> layers(DesktopFixture& f) {
    std::vector<std::string> out;
    for (const auto& child : f.h().window().root()->children) out.push_back(child->id);
    return out;
}

// Raises every overlay within a single update, with one notify at the end, so they all appear
// together. The flags are set directly instead of through the opening functions, which can do more
// than open: open_about, for one, also closes the settings. The menu's position (300, 300) keeps
// it clear of the corner that the stacking test clicks.
void open_everything(DesktopFixture& f) {
    f.update([](Desktop& d, DesktopCx& cx) {
        d.shortcuts_open = true;
        d.settings_open = true;
        d.about_open = true;
        d.palette_open = true;
        d.context_menu = desktop::ContextMenuState{std::nullopt, {300, 300}, std::nullopt};
        cx.notify();
    });
}

} // namespace

// Walks a table of window widths and views. Two things decide the panes: the view, which may stand
// alone at any width, and the width, which below 860 leaves room for either the list or the detail
// but not both.
TEST(MainWindow, PanesForTheWidthAndTheView) {
    struct Case {
        const char* name;
        float width;
        View view;
        bool show_open;
        bool detail_open;
        bool main;
        bool detail;
    };
    // The two rows at 859 differ only in detail_open, which swaps one pane for the other. The
    // Browse row sets detail_open in a wide window to show that the flag brings up no detail pane
    // there.
    const Case cases[] = {
        {"wide list view", 1220, View::Continue, false, false, true, true},
        {"860 is not narrow", 860, View::Queue, false, false, true, true},
        {"859: the list alone", 859, View::Queue, false, false, true, false},
        {"859 with an episode open: the detail alone", 859, View::Queue, false, true, false, true},
        {"Browse stands alone", 1220, View::Browse, false, true, true, false},
        {"the Sources grid stands alone", 1220, View::Sources, false, false, true, false},
        {"a show page has the detail", 1220, View::Sources, true, false, true, true},
    };
    for (const auto& c : cases) {
        // Each row gets its own fixture, because the width is given at construction and no state
        // may carry over from the row before.
        DesktopFixture f({c.width, 800});
        f.exec(one_show);
        f.start();
        f.update([&](Desktop& d, DesktopCx& cx) {
            d.view = c.view;
            // Only the show page row sets a source; with nullopt the Sources view shows its grid,
            // which has no detail pane.
            d.active_source = c.show_open ? std::optional<std::string>("a") : std::nullopt;
            d.compact_detail_open = c.detail_open;
            cx.notify();
        });
        EXPECT_TRUE(f.h().exists("sidebar")) << c.name << ": the sidebar always stands";
        EXPECT_EQ(f.h().exists("main-pane"), c.main) << c.name;
        EXPECT_EQ(f.h().exists("detail-pane"), c.detail) << c.name;
        // The limit is exclusive: 859 is compact, 860 is not.
        EXPECT_EQ(f.d().compact_layout, c.width < 860) << c.name;
        EXPECT_EQ(f.h().bounds("sidebar").width, 224) << c.name;
        // The widths are checked only where both panes stand. The sidebar and the list are fixed
        // and the detail takes the rest: 1220 - 224 - 380 = 616 pixels in the wide window, and 256
        // at 860.
        if (c.main && c.detail) {
            EXPECT_EQ(f.h().bounds("main-pane").width, 380) << c.name;
            EXPECT_EQ(f.h().bounds("detail-pane").width, c.width - 224 - 380) << c.name;
        }
    }
}

TEST(MainWindow, OverlaysStackInTheirOrderAndTheTopmostTakesThePointer) {
    DesktopFixture f;
    f.start();
    open_everything(f);
    EXPECT_EQ(layers(f), (std::vector<std::string>{"pane-row", "status-bar", "shortcuts-backdrop", "global-settings-backdrop",
                                                   "about-backdrop", "palette-backdrop", "context-menu-backdrop"}));

    // One point that every backdrop covers and no panel does: each press or click there reaches
    // only the topmost overlay, whose backdrop handler closes it; the next one then reaches the
    // overlay below.
    const ui::Point corner{6, 790};
    // Press and release are sent separately at the same point, then settle lets the window catch
    // up, so the checks after each click see its full effect.
    auto click = [&] {
        f.h().press_at(corner);
        f.h().release_at(corner);
        f.h().settle();
    };
    // The clicks peel the layers in the reverse of the order listed above. After each one, the
    // first check shows that the top overlay closed and the second that the one beneath it did not
    // receive the same click.
    click();
    EXPECT_FALSE(f.d().context_menu);
    EXPECT_TRUE(f.d().palette_open);
    click();
    EXPECT_FALSE(f.d().palette_open);
    EXPECT_TRUE(f.d().about_open);
    click();
    EXPECT_FALSE(f.d().about_open);
    EXPECT_TRUE(f.d().settings_open);
    click();
    EXPECT_FALSE(f.d().settings_open);
    EXPECT_TRUE(f.d().shortcuts_open);
    click();
    EXPECT_FALSE(f.d().shortcuts_open);
    EXPECT_EQ(layers(f), (std::vector<std::string>{"pane-row", "status-bar"}));
    // Closing from the backdrop gives the keyboard back to the root view.
    EXPECT_TRUE(f.h().window().is_focused(f.d().focus));
}

TEST(MainWindow, PanelClicksKeepTheirOverlayOpen) {
    struct Case {
        const char* name;
        const char* inside;
        std::function<void(Desktop&)> open;
        std::function<bool(const Desktop&)> is_open;
    };
    const Case cases[] = {
        {"shortcuts", "shortcuts-modal", [](Desktop& d) { d.shortcuts_open = true; }, [](const Desktop& d) { return d.shortcuts_open; }},
        {"about", "about-body", [](Desktop& d) { d.about_open = true; }, [](const Desktop& d) { return d.about_open; }},
        {"settings", "global-settings-modal", [](Desktop& d) { d.settings_open = true; },
         [](const Desktop& d) { return d.settings_open; }},
        {"palette", "palette-search", [](Desktop& d) { d.palette_open = true; }, [](const Desktop& d) { return d.palette_open; }},
    };
    for (const auto& c : cases) {
        DesktopFixture f;
        f.start();
        f.update([&](Desktop& d, DesktopCx& cx) {
            c.open(d);
            cx.notify();
        });
        // If the click also reached the backdrop behind the panel, the backdrop would close the
        // overlay and is_open would return false.
        f.h().click(c.inside);
        f.h().settle();
        EXPECT_TRUE(c.is_open(f.d())) << c.name;
    }
}

TEST(MainWindow, PaletteBackdropDropsTheSearchAndReturnsTheFocusAtTheNextFrame) {
    DesktopFixture f;
    f.start();
    // Opened through the real function and not by the flag, because the test also needs the
    // keyboard focus to move into the search field.
    f.update([](Desktop& d, DesktopCx& cx) { desktop::open_command_palette(d, cx); });
    EXPECT_TRUE(f.h().window().is_focused(f.d().palette_input.read().focus_handle));
    // Read after opening, so that the difference checked below comes from the closing alone.
    const auto generation = f.d().palette_generation;
    f.h().press_at({6, 790});
    f.h().release_at({6, 790});
    f.h().settle();
    EXPECT_FALSE(f.d().palette_open);
    EXPECT_EQ(f.d().palette_generation, generation + 1) << "a search still waiting is dropped";
    EXPECT_FALSE(f.d().refocus_pending) << "carried out by the next frame";
    EXPECT_TRUE(f.h().window().is_focused(f.d().focus));
}

TEST(MainWindow, ContextMenuClosesOnAPressBesideItAndDropsTheUnsubscribe) {
    DesktopFixture f;
    f.start();
    // Both buttons run in the same fixture, so each pass must set the menu and the pending
    // unsubscribe again after the previous pass cleared them.
    for (auto button : {ui::MouseButton::Left, ui::MouseButton::Right}) {
        f.update([](Desktop& d, DesktopCx& cx) {
            d.context_menu = desktop::ContextMenuState{std::string("a"), {5, 5}, std::nullopt};
            d.pending_unsubscribe = "a";
            cx.notify();
        });
        // Opened at (5, 5), the menu stands 8 pixels inside the window.
        EXPECT_EQ(f.h().bounds("context-menu").x, 8);
        EXPECT_EQ(f.h().bounds("context-menu").y, 8);
        // On the menu's frame above its first row (a row's click would run its item).
        const ui::Rect menu = f.h().bounds("context-menu");
        // With the menu at (8, 8), this point is (28, 10).
        f.h().press_at({menu.x + 20, menu.y + 2}, button);
        f.h().release_at({menu.x + 20, menu.y + 2}, button);
        f.h().settle();
        EXPECT_TRUE(f.d().context_menu) << "a press on the menu stops there";
        // The menu is 216 pixels wide and starts at 8, so it ends at 224 and x = 600 lies well
        // beside it.
        f.h().press_at({600, 500}, button);
        f.h().release_at({600, 500}, button);
        f.h().settle();
        EXPECT_FALSE(f.d().context_menu);
        EXPECT_FALSE(f.d().pending_unsubscribe);
    }
    f.update([](Desktop& d, DesktopCx& cx) {
        d.context_menu = desktop::ContextMenuState{std::nullopt, {1210, 300}, std::nullopt};
        cx.notify();
    });
    // Opened at 1210, a menu 216 pixels wide would run to 1426, past the window's 1220. It is
    // moved left to 996, which leaves the same 8-pixel margin on the right.
    EXPECT_EQ(f.h().bounds("context-menu").x, 1220 - 216 - 8);
    // The same point closed the menu for the other two buttons, and it is still outside: the menu
    // now covers 996 to 1212.
    f.h().press_at({600, 500}, ui::MouseButton::Middle);
    f.h().release_at({600, 500}, ui::MouseButton::Middle);
    f.h().settle();
    EXPECT_TRUE(f.d().context_menu) << "the middle button does nothing";
}

TEST(MainWindow, AboutBoxOpensAtTheTopAndClosesFromItsButton) {
    // The low window makes the credits overflow; without a scroll range the offset checks below
    // could not hold.
    DesktopFixture f({1220, 500});
    f.start();
    f.update([](Desktop& d, DesktopCx& cx) {
        // The settings are open first, so the check below shows that open_about closes them.
        d.settings_open = true;
        desktop::open_about(d, cx);
    });
    EXPECT_FALSE(f.d().settings_open);
    EXPECT_TRUE(f.h().exists("about-modal"));
    // The keys scroll the body within the text.
    f.update([](Desktop& d, DesktopCx& cx) { desktop::scroll_about(d, -48, cx); });
    EXPECT_EQ(f.d().about_scroll.offset().y, 0) << "up at the top changes nothing";
    f.update([](Desktop& d, DesktopCx& cx) { desktop::scroll_about(d, 48, cx); });
    EXPECT_EQ(f.d().about_scroll.offset().y, 48);
    // A step far beyond the text stops at the largest offset. This also leaves the body at its
    // end, so the reopening below has a position to reset.
    f.update([](Desktop& d, DesktopCx& cx) { desktop::scroll_about(d, 1e6f, cx); });
    EXPECT_EQ(f.d().about_scroll.offset().y, f.d().about_scroll.max_offset().height);
    EXPECT_GT(f.d().about_scroll.max_offset().height, 0) << "the credits are taller than a 500-pixel window";
    // Opening again starts at the top.
    f.update([](Desktop& d, DesktopCx& cx) { desktop::open_about(d, cx); });
    EXPECT_EQ(f.d().about_scroll.offset().y, 0);

    f.h().click("close-about");
    f.h().settle();
    EXPECT_FALSE(f.d().about_open);
    EXPECT_TRUE(f.h().window().is_focused(f.d().focus));
}

TEST(MainWindow, AppearanceChangesRebuildTheThemeOnceAtTheNextFrame) {
    DesktopFixture f;
    f.start();
    // The rest depends on this: only the System choice follows the platform's appearance, so the
    // test stops here if the default differs.
    ASSERT_EQ(f.d().theme_choice, theme::ThemeChoice::System);
    // Three changes arrive before any settle. They only mark the theme as pending, and the last
    // one, Light, decides the result.
    f.h().app().set_appearance(ui::Appearance::Light);
    f.h().app().set_appearance(ui::Appearance::Dark);
    f.h().app().set_appearance(ui::Appearance::Light);
    EXPECT_TRUE(f.d().theme_pending);
    // Counted after the changes and before settle, so the difference of one shows that the three
    // changes share a single frame.
    const auto frames = f.frames();
    f.h().settle();
    EXPECT_EQ(f.frames(), frames + 1);
    EXPECT_FALSE(f.d().theme_pending);
    EXPECT_FALSE(f.d().theme.is_dark) << "System follows the light look";
}
