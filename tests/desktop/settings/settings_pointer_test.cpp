// The settings modal worked with the mouse and keys the way a person does, through the window's
// own key handling (the text input's bindings first): the body scrolled with the wheel down to
// the Libraries section, the name field clicked where it is drawn, a name typed, Enter, Tab and
// Escape pressed.

#include "core/libraries/libraries.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/frame/status_line.hpp"
#include "desktop/settings/settings_modal.hpp"
#include "desktop/text_input/text_input_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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

// A library named "Work" beside the default one, the root view started with the program's keys
// and the settings open; its id.
std::string start_with_work_library(DesktopFixture& f) {
    f.h().app().bind_keys(text_input::key_bindings());
    auto registry = libraries::load_registry(f.db_path);
    EXPECT_TRUE(registry);
    auto work = libraries::create_library(*registry, "Work");
    EXPECT_TRUE(work);
    f.start();
    f.h().window().focus(f.d().focus);
    open_settings(f);
    return work ? work->id : std::string();
}

// Whether the keys go to the library name field, the focus position is on it and the body shows it.
::testing::AssertionResult keys_in_name_field(DesktopFixture& f) {
    Desktop& d = f.d();
    if (!f.h().window().is_focused(d.library_name_input.read().focus_handle))
        return ::testing::AssertionFailure() << "the keys are not in the name field";
    const std::size_t name_at = desktop::sync_focus_offset(d) + desktop::sync_focus_targets(d).size();
    if (d.settings_focus != name_at)
        return ::testing::AssertionFailure() << "the focus position is " << d.settings_focus << ", not " << name_at;
    const ui::Rect body = f.h().bounds("global-settings-body");
    const ui::Rect field = f.h().bounds("library-name-wrap");
    if (field.y < body.y || field.y + field.height > body.y + body.height)
        return ::testing::AssertionFailure() << "the name field is out of view";
    return ::testing::AssertionSuccess();
}

// A library's button pressed as a person does: clicked where it is drawn, or reached with the
// arrow keys and Enter.
void press_library_button(DesktopFixture& f, desktop::LibrariesTarget target, bool by_click) {
    const std::string id = std::string(target.kind == desktop::LibrariesTarget::Kind::Remove ? "library-remove-"
                                                                                             : "library-rename-") +
                           target.library_id;
    if (by_click) {
        wheel_into_view(f, id);
        f.h().click(id);
        f.h().settle();
        return;
    }
    Desktop& d = f.d();
    const auto targets = desktop::libraries_focus_targets(d);
    const auto at = std::find(targets.begin(), targets.end(), target);
    ASSERT_NE(at, targets.end());
    const std::size_t position = desktop::sync_focus_offset(d) + desktop::sync_focus_targets(d).size() +
                                 static_cast<std::size_t>(at - targets.begin());
    while (d.settings_focus < position) f.h().key("down");
    f.h().key("enter");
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

// A first Remove and a Rename wait for a name typed and Enter: clicked or pressed, they give the
// name field the keys, so that the name lands there and Enter confirms instead of reaching the
// control the keys were on.
TEST(SettingsPointer, AFirstRemoveOrARenameGivesTheNameFieldTheKeys) {
    using Kind = desktop::LibrariesTarget::Kind;
    struct Case {
        const char* name;
        Kind kind;
        bool by_click;
    } cases[] = {
        {"Remove clicked", Kind::Remove, true},
        {"Remove by Enter", Kind::Remove, false},
        {"Rename clicked", Kind::Rename, true},
        {"Rename by Enter", Kind::Rename, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopFixture f({1220, 800});
        const std::string work = start_with_work_library(f);
        Desktop& d = f.d();
        press_library_button(f, {c.kind, work}, c.by_click);
        ASSERT_TRUE(keys_in_name_field(f));
        if (c.kind == Kind::Remove) {
            EXPECT_EQ(d.removing_library, work);
            f.h().type("work");
            f.h().key("enter");
            EXPECT_EQ(d.status.notice, "Library removed from this device.");
            EXPECT_EQ(d.registry.libraries.size(), 1u);
        } else {
            EXPECT_EQ(d.library_name_input.read().content, "Work");
            f.h().type(" trips");
            f.h().key("enter");
            EXPECT_EQ(d.status.notice, "Library renamed.");
            ASSERT_EQ(d.registry.libraries.size(), 2u);
            EXPECT_EQ(d.registry.libraries[1].name, "Work trips");
        }
        EXPECT_FALSE(d.status.error) << d.status.error.value_or("");
        EXPECT_FALSE(d.about_open) << "Enter reached the About line";
        EXPECT_TRUE(d.settings_open);
    }
}

// A wrong name, then the right one: the removal's own failure leaves the status line with its
// success, and a failure of something else stays.
TEST(SettingsPointer, ARemovalAfterAWrongNameTakesItsFailureOffTheStatusLine) {
    DesktopFixture f({1220, 800});
    const std::string work = start_with_work_library(f);
    Desktop& d = f.d();
    desktop::push_error(d, "Download failed: response ended before Content-Length");

    press_library_button(f, {desktop::LibrariesTarget::Kind::Remove, work}, true);
    ASSERT_TRUE(keys_in_name_field(f));
    f.h().type("wrok");
    f.h().key("enter");
    EXPECT_EQ(d.status.error, "Download failed: response ended before Content-Length\n"
                              "Remove library: type the library name to confirm removal");
    EXPECT_EQ(f.h().text("status-error"), "Remove library: type the library name to confirm removal");
    ASSERT_EQ(d.registry.libraries.size(), 2u);

    // The removal asks for a first press again; the field keeps the wrong name to mend.
    press_library_button(f, {desktop::LibrariesTarget::Kind::Remove, work}, true);
    ASSERT_TRUE(keys_in_name_field(f));
    for (int i = 0; i < 4; ++i) f.h().key("backspace");
    f.h().type("Work");
    f.h().key("enter");
    EXPECT_EQ(d.status.notice, "Library removed from this device.");
    EXPECT_EQ(d.registry.libraries.size(), 1u);
    EXPECT_EQ(d.status.error, "Download failed: response ended before Content-Length");
    EXPECT_EQ(f.h().text("status-error"), "Download failed: response ended before Content-Length");
}
