// The settings modal over the whole window with real text, light and dark, wide and narrow, saved
// as PNG files for people to look at (ORBELWICK_SCREENSHOT_DIR, else the working folder): its
// first rows, the Sync section in each of its states, the Libraries section, and a show's page
// with its settings panel unfolded.

#include "core/libraries/libraries.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/settings/settings_modal.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "desktop/views/screenshots.hpp"
#include "ui/qt/offscreen.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::testing::DesktopFixture;

constexpr const char* library = R"sql(
    INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
      ('a', 'https://a.example/feed', 'The Science Hour', '', 'Ann Example'),
      ('b', 'https://b.example/feed', 'Morning Tech', '', '');
    INSERT INTO subscription_settings (subscription_id, playback_speed, skip_intro_seconds, pinned) VALUES ('a', 1.5, 30, 1);
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, show_notes, summary, played, current) VALUES
      ('a1', 'a', '1', 'Why the sky is blue', 'https://a.example/1.mp3', '2024-01-01T00:00:00+00:00', '', '', 0, 1),
      ('a2', 'a', '2', 'The science of sleep', 'https://a.example/2.mp3', '2024-02-01T00:00:00+00:00', '', '', 0, 1),
      ('b1', 'b', '1', 'Keyboards of the future', 'https://b.example/1.mp3', '2024-03-01T00:00:00+00:00', '', '', 0, 1);
)sql";

using desktop::testing::choose_theme;
using desktop::testing::draw_in_theme;
using desktop::testing::ScreenshotTest;
using desktop::testing::shot_path;
using desktop::testing::theme_and_size;
using desktop::testing::ThemeAndSize;

// Scrolls the settings body so that its child `k` is in view (0 the first rows; the Sync
// section follows the rows and a separator, the Libraries section another separator on).
void scroll_to_sync(Desktop& d) { desktop::focus_sync_section(d); }
void scroll_to_libraries(Desktop& d) {
    desktop::focus_sync_section(d);
    d.settings_scroll.scroll_to_item(desktop::sync_focus_offset(d) + 3);
}

} // namespace

// (dark, wide)
class SettingsShots : public ScreenshotTest<std::tuple<bool, bool>> {
protected:
    // `answered` runs the jobs the opening started and takes their answers up.
    void shoot(const std::string& name, std::function<void(Desktop&, DesktopCx&)> open,
               std::function<void(DesktopFixture&)> before_start = nullptr, bool answered = false) {
        const auto [dark, wide] = GetParam();
        DesktopFixture f(wide ? ui::Size{1220, 800} : ui::Size{640, 720}, ui::qt::real_text_shaper());
        f.exec(library);
        if (before_start) before_start(f);
        f.start();
        f.discard_jobs();
        f.update([&](Desktop& d, DesktopCx& cx) {
            choose_theme(d, dark);
            open(d, cx);
            cx.notify();
        });
        if (answered) {
            f.run_jobs();
            f.poll();
        }
        // One more frame: a scroll asked for during the first lands once the layout is known.
        f.update([](Desktop&, DesktopCx& cx) { cx.notify(); });
        const std::string file = name + (dark ? "-dark" : "-light") + (wide ? "-wide" : "-narrow");
        EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path(file)));
    }
};

TEST_P(SettingsShots, FirstRows) {
    shoot("settings-rows", [](Desktop& d, DesktopCx& cx) {
        desktop::open_global_settings(d, cx);
        d.settings_focus = 2;
    });
}

TEST_P(SettingsShots, SyncOffWithBothForms) {
    shoot("settings-sync-off", [](Desktop& d, DesktopCx& cx) {
        desktop::open_global_settings(d, cx);
        d.sync_paste_open = true;
        d.sync_advanced_open = true;
        d.sync_message = "Copy both the device ID and the device token from your account page.";
        text_input::set_text(d.device_id_input, "3f9c2a7e-device");
        text_input::set_text(d.sync_server_input, "http://sync.example.org");
        scroll_to_sync(d);
        d.settings_focus = desktop::sync_focus_offset(d) + 3; // the device token input
    });
}

TEST_P(SettingsShots, SyncWaitingForTheBrowser) {
    shoot("settings-sync-waiting", [](Desktop& d, DesktopCx& cx) {
        desktop::open_global_settings(d, cx);
        desktop::BrowserSignIn sign_in;
        sign_in.browser_url = "https://account.example/connect";
        sign_in.started = d.now() - std::chrono::seconds(185);
        d.browser_sign_in = std::move(sign_in);
        scroll_to_sync(d);
    });
}

TEST_P(SettingsShots, SyncOnAskingToConfirm) {
    shoot("settings-sync-on", [](Desktop& d, DesktopCx& cx) {
        desktop::open_global_settings(d, cx);
        d.sync_status.has_token = true;
        d.sync_status.pending = 3;
        d.sync_succeeded_at = d.now() - std::chrono::seconds(400);
        d.turn_off_confirm = true;
        scroll_to_sync(d);
        d.settings_focus = desktop::sync_focus_offset(d) + 2; // the turn-off button
    });
}

TEST_P(SettingsShots, SyncOnWithAFailure) {
    shoot("settings-sync-failed", [](Desktop& d, DesktopCx& cx) {
        desktop::open_global_settings(d, cx);
        d.sync_status.has_token = true;
        desktop::SyncFailure failure;
        failure.message = "device token is not valid";
        failure.kind = sync_client::SyncErrorKind::SignedOut;
        d.sync_failure = failure;
        scroll_to_sync(d);
    });
}

TEST_P(SettingsShots, Libraries) {
    shoot(
        "settings-libraries",
        [](Desktop& d, DesktopCx& cx) {
            desktop::open_global_settings(d, cx);
            text_input::set_text(d.library_name_input, "Road trips");
            scroll_to_libraries(d);
        },
        [](DesktopFixture& f) {
            auto registry = *libraries::load_registry(f.db_path);
            EXPECT_TRUE(libraries::create_library(registry, "Work commute"));
            EXPECT_TRUE(libraries::create_library(registry, "Kids' stories for the long drive north"));
            EXPECT_TRUE(libraries::update_registry(registry, [](libraries::LibraryRegistry& now) -> Result<void> {
                now.server_only.push_back({"srv-1", "Languages"});
                return {};
            }));
        },
        true); // with the summary lines
}

TEST_P(SettingsShots, ShowPanel) {
    shoot("settings-show-panel", [](Desktop& d, DesktopCx& cx) {
        desktop::show_view(d, desktop::View::Sources, std::string("a"), cx);
        d.show_settings_open = true;
        d.show_settings_focus = 1;
    });
}

// The settings modal in windows from large to small: at its top, wheeled down to the middle with
// the cues over both edges, and on its Libraries section after the palette's "New library…" with
// a name typed into its field; with many libraries and the focus far down their list. (dark,
// window size)
class SettingsSizeShots : public ScreenshotTest<ThemeAndSize> {};

TEST_P(SettingsSizeShots, TopScrolledAndNewLibrary) {
    const auto [dark, size] = GetParam();
    DesktopFixture f(size, ui::qt::real_text_shaper());
    f.h().app().bind_keys(text_input::key_bindings());
    f.exec(library);
    f.start();
    draw_in_theme(f, dark);
    f.h().window().focus(f.d().focus);
    const std::string suffix = theme_and_size(dark, size);
    f.h().key("secondary-,");
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("settings-modal-top-" + suffix)));
    f.h().wheel("global-settings-body", 240);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("settings-modal-scrolled-" + suffix)));
    f.h().key("escape");
    f.h().key("secondary-k");
    f.h().type("new library");
    f.h().key("enter");
    f.h().settle();
    f.h().type("Road trips");
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("settings-new-library-" + suffix)));
}

// Many libraries, with the keys walked down to the last library's Remove button: the body
// follows the focus, not the Libraries section's end.
TEST_P(SettingsSizeShots, ManyLibrariesWithTheFocusFarDown) {
    const auto [dark, size] = GetParam();
    DesktopFixture f(size, ui::qt::real_text_shaper());
    f.h().app().bind_keys(text_input::key_bindings());
    f.exec(library);
    {
        auto registry = *libraries::load_registry(f.db_path);
        for (const char* name : {"Work commute", "Kids' stories for the long drive north", "Languages", "Running",
                                 "Cooking", "History", "Old radio plays", "Gardening", "Music theory", "Weekend"})
            EXPECT_TRUE(libraries::create_library(registry, name));
        EXPECT_TRUE(libraries::update_registry(registry, [](libraries::LibraryRegistry& now) -> Result<void> {
            now.server_only.push_back({"srv-1", "Book club"});
            return {};
        }));
    }
    f.start();
    draw_in_theme(f, dark);
    f.h().window().focus(f.d().focus);
    f.h().key("secondary-,");
    // The last local library's Remove: two before the account library's Open, then About.
    const std::size_t last = desktop::sync_focus_offset(f.d()) + desktop::sync_focus_targets(f.d()).size() +
                             desktop::libraries_focus_targets(f.d()).size();
    while (f.d().settings_focus < last - 2) f.h().key("down");
    f.h().settle();
    const std::string suffix = theme_and_size(dark, size);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("settings-many-libraries-" + suffix)));
    // Up into the middle of the list.
    for (int i = 0; i < 14; ++i) f.h().key("up");
    f.h().settle();
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("settings-many-libraries-up-" + suffix)));
}

// A library removed with the mouse: Remove clicked, a wrong name typed and Enter, Remove clicked
// again and the name mended, then Enter. The name field has the keys after each click, and the
// status line ends with the removal's notice and none of its failure. (wide and narrow, light
// and dark)
class LibraryRemovalShots : public ScreenshotTest<desktop::testing::Shot> {};

TEST_P(LibraryRemovalShots, ByTheMouse) {
    const auto shot = GetParam();
    DesktopFixture f(shot.size, ui::qt::real_text_shaper());
    f.h().app().bind_keys(text_input::key_bindings());
    f.exec(library);
    std::string id;
    {
        auto registry = *libraries::load_registry(f.db_path);
        auto work = libraries::create_library(registry, "Work commute");
        ASSERT_TRUE(work);
        id = work->id;
        EXPECT_TRUE(libraries::create_library(registry, "Kids' stories for the long drive north"));
    }
    f.start();
    draw_in_theme(f, shot.dark);
    f.h().window().focus(f.d().focus);
    f.h().key("secondary-,");
    const std::string button = "library-remove-" + id;
    auto click_remove = [&] {
        f.update([&](Desktop& d, DesktopCx& cx) {
            d.settings_scroll.scroll_into_view({button});
            cx.notify();
        });
        // One more frame: the scroll lands once the layout is known.
        f.update([](Desktop&, DesktopCx& cx) { cx.notify(); });
        f.h().click(button);
        f.h().settle();
        ASSERT_TRUE(f.h().window().is_focused(f.d().library_name_input.read().focus_handle));
    };
    const std::string suffix = desktop::testing::shot_suffix(shot);
    click_remove();
    f.h().type("Work comute");
    f.h().key("enter");
    f.h().settle();
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("settings-remove-wrong-name" + suffix)));
    click_remove();
    for (int i = 0; i < 4; ++i) f.h().key("left");
    f.h().type("m");
    f.h().settle();
    EXPECT_EQ(f.d().library_name_input.read().content, "Work commute");
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("settings-remove-name-typed" + suffix)));
    f.h().key("enter");
    f.h().settle();
    EXPECT_EQ(f.d().status.notice, "Library removed from this device.");
    EXPECT_FALSE(f.d().status.error) << f.d().status.error.value_or("");
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("settings-remove-done" + suffix)));
}

INSTANTIATE_TEST_SUITE_P(Windows, LibraryRemovalShots, desktop::testing::wide_and_narrow(), desktop::testing::shot_name);

INSTANTIATE_TEST_SUITE_P(Sizes, SettingsSizeShots, desktop::testing::themes_and_sizes(),
                         desktop::testing::theme_and_size_name);

INSTANTIATE_TEST_SUITE_P(Modes, SettingsShots, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         desktop::testing::theme_and_width_name);
