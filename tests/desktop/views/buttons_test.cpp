/*
 * Checks how two kinds of button deal with the mouse and with the desktop's state. Each test
 * starts a full desktop fixture, then replaces the window's root with a small tree holding just
 * the buttons, whose handlers still act on the real Desktop through a downgraded view handle.
 * Clicks go through the harness, and the tests then read counters, focus and the open flags.
 */
#include "desktop/desktop_fixture.hpp"
#include "desktop/views/buttons.hpp"
#include "ui/window.hpp"

#include <gtest/gtest.h>

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::testing::DesktopFixture;

TEST(Buttons, IconLabelButtonKeepsItsPressAndClickFromTheRowUnderIt) {
    DesktopFixture f;
    f.start();
    int row_clicks = 0, pane_presses = 0, played = 0;
    f.h().set_root([&](ui::Window& w) {
        desktop::views::RenderCx rc{w, f.view().downgrade(), {}};
        const theme::Theme& t = f.d().theme;
        return ui::div()
            .id("pane")
            .on_mouse_down(ui::MouseButton::Left, [&](const ui::MouseDownEvent&, ui::EventContext&) { ++pane_presses; })
            .child(ui::div()
                       .id("row")
                       .p(20)
                       .on_click([&](const ui::ClickEvent&, ui::EventContext&) { ++row_clicks; })
                       .child(builders::icon_label_button(t, rc, "row-play", builders::IconName::Play, "Play",
                                                          [&](Desktop&, DesktopCx&) { ++played; })));
    });
    f.h().draw();
    // Clears any refocus still waiting from the start, so that focus found on the desktop
    // afterwards is owed to the click.
    f.update([](Desktop& d, DesktopCx&) { d.refocus_pending = false; });
    f.h().click("row-play");
    EXPECT_EQ(played, 1);
    EXPECT_EQ(row_clicks, 0);
    EXPECT_EQ(pane_presses, 0);
    EXPECT_TRUE(f.h().window().is_focused(f.d().focus)) << "the keys work again after the click";
    // Beside the button the row and the pane see their events.
    f.h().press_at({5, 5});
    f.h().release_at({5, 5});
    EXPECT_EQ(row_clicks, 1);
    EXPECT_EQ(pane_presses, 1);
}

TEST(Buttons, DisclosureToggleRingFollowsTheFocusCodeAndItsClickFlipsItsForm) {
    DesktopFixture f;
    f.start();
    // Matches the code given to the second toggle, so that one gets the ring colour and the toggle
    // with code 1 gets a transparent border.
    std::uint8_t focused = 5;
    f.h().set_root([&](ui::Window& w) {
        desktop::views::RenderCx rc{w, f.view().downgrade(), {}};
        const theme::Theme& t = f.d().theme;
        return ui::div()
            .flex_col()
            .items_start()
            .child(builders::disclosure_toggle(t, focused, t.focus_ring, "sync-paste-toggle", "Paste a token", 1, rc))
            .child(builders::disclosure_toggle(t, focused, t.focus_ring, "sync-advanced-toggle", "Advanced", 5, rc))
            .child(builders::disclosure_toggle(t, focused, t.focus_ring, "other-toggle", "Other", 9, rc));
    });
    f.h().draw();
    const theme::Theme& t = f.d().theme;
    EXPECT_EQ(f.h().get("sync-advanced-toggle").style.border_color, theme::rgba_of(t.focus_ring));
    EXPECT_EQ(f.h().get("sync-paste-toggle").style.border_color, theme::rgba_of(t.transparent));

    struct Case {
        const char* id;
        bool paste;
        bool advanced;
    };
    // The clicks build on one another: the paste form opened by the first stays open throughout,
    // while the advanced form is opened by the second and closed by the third.
    const Case cases[] = {
        {"sync-paste-toggle", true, false},
        {"sync-advanced-toggle", true, true},
        {"other-toggle", true, false}, // any other code is the advanced form's
    };
    for (const auto& c : cases) {
        f.h().click(c.id);
        f.h().settle();
        EXPECT_EQ(f.d().sync_paste_open, c.paste) << c.id;
        EXPECT_EQ(f.d().sync_advanced_open, c.advanced) << c.id;
    }
}
