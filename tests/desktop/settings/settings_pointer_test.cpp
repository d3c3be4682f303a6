// The settings modal worked with the mouse and keys the way a person does, through the window's
// own key handling (the text input's bindings first): the body scrolled with the wheel down to
// the Libraries section, the name field clicked where it is drawn, a name typed, Enter, Tab and
// Escape pressed.

#include "desktop/desktop_fixture.hpp"
#include "desktop/settings/settings_modal.hpp"
#include "desktop/text_input/text_input_view.hpp"

#include <gtest/gtest.h>

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::testing::DesktopFixture;

namespace {

void open_settings(DesktopFixture& f) {
    f.update([](Desktop& d, DesktopCx& cx) { desktop::open_global_settings(d, cx); });
}

// Wheels the settings body until the element is wholly inside it.
void wheel_into_view(DesktopFixture& f, std::string_view id) {
    for (int turn = 0; turn < 40; ++turn) {
        const ui::Rect body = f.h().bounds("global-settings-body");
        const ui::Rect it = f.h().bounds(id);
        if (it.y >= body.y && it.y + it.height <= body.y + body.height) return;
        f.h().wheel("global-settings-body", it.y < body.y ? -60 : 60);
    }
    ADD_FAILURE() << id << " never came into view";
}

void click_at(DesktopFixture& f, ui::Point p) {
    f.h().press_at(p, ui::MouseButton::Left, {}, 1);
    f.h().release_at(p);
    f.h().settle();
}

} // namespace

TEST(SettingsPointer, ANameTypedIntoTheClickedFieldCreatesTheLibrary) {
    DesktopFixture f({1220, 800});
    f.h().app().bind_keys(text_input::key_bindings()); // as the program binds them
    f.start();
    open_settings(f);
    wheel_into_view(f, "library-name-wrap");
    const ui::Rect field = f.h().bounds("library-name-wrap");
    click_at(f, {field.x + 20, field.y + field.height / 2});
    Desktop& d = f.d();
    ASSERT_TRUE(f.h().window().is_focused(d.library_name_input.read().focus_handle)) << "the click gives the field the keys";

    f.h().type("Work");
    EXPECT_EQ(d.library_name_input.read().content, "Work") << "every letter lands in the field, k too";
    f.h().key("enter");
    EXPECT_EQ(d.status.notice, "Library Work created.");
    ASSERT_EQ(d.registry.libraries.size(), 2u);
    EXPECT_EQ(d.registry.libraries[1].name, "Work");
    EXPECT_TRUE(d.settings_open);

    // Escape leaves the field and keeps the settings open; a second one closes them.
    f.h().key("escape");
    EXPECT_FALSE(f.h().window().is_focused(d.library_name_input.read().focus_handle));
    EXPECT_TRUE(f.h().window().is_focused(d.focus));
    EXPECT_TRUE(d.settings_open);
    f.h().key("escape");
    EXPECT_FALSE(d.settings_open);
}

TEST(SettingsPointer, KeysGoOnFromWhereThePointerWas) {
    DesktopFixture f({1220, 800});
    f.h().app().bind_keys(text_input::key_bindings());
    f.start();
    Desktop& d = f.d();
    open_settings(f);
    const std::size_t name_at = desktop::sync_focus_offset(d) + desktop::sync_focus_targets(d).size();

    // Into the name field with the pointer, then Tab: on to "New library", the body where it was.
    wheel_into_view(f, "library-name-wrap");
    const ui::Rect field = f.h().bounds("library-name-wrap");
    click_at(f, {field.x + 20, field.y + field.height / 2});
    EXPECT_EQ(d.settings_focus, name_at) << "the focus position follows the pointer into the field";
    f.h().type("Kids");
    const float offset = d.settings_scroll.offset().y;
    ASSERT_GT(offset, 0);
    f.h().key("tab");
    EXPECT_EQ(d.settings_focus, name_at + 1);
    EXPECT_FALSE(f.h().window().is_focused(d.library_name_input.read().focus_handle));
    EXPECT_GE(d.settings_scroll.offset().y, offset - 1) << "the body did not jump back to its first rows";
    f.h().key("enter");
    EXPECT_EQ(d.status.notice, "Library Kids created.");

    // A choice clicked on a row: the arrows then step that row.
    wheel_into_view(f, "global-speed-3");
    f.h().click("global-speed-3");
    EXPECT_DOUBLE_EQ(d.default_speed, 1.5);
    EXPECT_EQ(d.settings_focus, 1u) << "the default speed row";
    f.h().key("right");
    EXPECT_DOUBLE_EQ(d.default_speed, 2.0);
}
