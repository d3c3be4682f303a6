// Each overlay over the whole window, drawn with real text in a light and a dark theme and saved
// as PNG files for people to look at (ORBELWICK_SCREENSHOT_DIR, else the working folder).

#include "desktop/desktop_fixture.hpp"
#include "desktop/shell/overlay_actions.hpp"
#include "desktop/shell/palette.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "desktop/views/screenshots.hpp"
#include "ui/qt/offscreen.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::testing::DesktopFixture;
using desktop::testing::ScreenshotTest;
using desktop::testing::ThemeAndSize;

namespace {

constexpr const char* library = R"sql(
    INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
      ('a', 'https://a.example/feed', 'The Science Hour', '', 'Ann Example'),
      ('b', 'https://b.example/feed', 'Morning Tech', '', ''),
      ('c', 'https://c.example/feed', 'Daily Café Chat', '', 'Somebody');
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, show_notes, summary, played, current) VALUES
      ('a1', 'a', '1', 'Why the sky is blue', 'https://a.example/1.mp3', '2024-01-01T00:00:00+00:00', '', '', 0, 1),
      ('b1', 'b', '1', 'Keyboards of the future', 'https://b.example/1.mp3', '2024-03-01T00:00:00+00:00', '', '', 0, 1);
)sql";

using desktop::testing::choose_theme;
using desktop::testing::shot_path;
using desktop::testing::theme_and_size;

} // namespace

class OverlayShots : public ScreenshotTest<bool> {
protected:
    void shoot(const std::string& name, std::function<void(Desktop&, DesktopCx&)> open) {
        DesktopFixture f({1220, 800}, ui::qt::real_text_shaper());
        f.exec(library);
        f.start();
        const bool dark = GetParam();
        f.update([&](Desktop& d, DesktopCx& cx) {
            choose_theme(d, dark);
            open(d, cx);
            cx.notify();
        });
        EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path(name + (dark ? "-dark" : "-light"))));
    }
};

TEST_P(OverlayShots, Palette) {
    shoot("overlay-palette", [](Desktop& d, DesktopCx& cx) {
        desktop::open_command_palette(d, cx);
        text_input::set_text(d.palette_input, "s");
        d.palette_query = "s";
        d.palette_selection = 1;
    });
}

TEST_P(OverlayShots, Shortcuts) {
    shoot("overlay-shortcuts", [](Desktop& d, DesktopCx&) { d.shortcuts_open = true; });
}

TEST_P(OverlayShots, AboutBox) {
    shoot("overlay-about", [](Desktop& d, DesktopCx& cx) { desktop::open_about(d, cx); });
}

INSTANTIATE_TEST_SUITE_P(Modes, OverlayShots, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

// The shortcuts overlay in windows from large to small, at its top and a page further down, with
// the cues over the edges it scrolls past. (dark, window size)
class ShortcutsSizeShots : public ScreenshotTest<ThemeAndSize> {};

TEST_P(ShortcutsSizeShots, TopAndScrolled) {
    const auto [dark, size] = GetParam();
    DesktopFixture f(size, ui::qt::real_text_shaper());
    f.exec(library);
    f.start();
    desktop::testing::draw_in_theme(f, dark);
    f.h().window().focus(f.d().focus);
    f.h().key("?");
    const std::string suffix = theme_and_size(dark, size);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("overlay-shortcuts-top-" + suffix)));
    f.h().key("pagedown");
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("overlay-shortcuts-scrolled-" + suffix)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ShortcutsSizeShots, desktop::testing::themes_and_sizes(),
                         desktop::testing::theme_and_size_name);

// The about box in windows from large to small, at its top, scrolled into the licence, a page down
// and at its end, with the cues over the edges the credits go on past. (dark, window size)
class AboutSizeShots : public ScreenshotTest<ThemeAndSize> {};

TEST_P(AboutSizeShots, TopAndScrolled) {
    const auto [dark, size] = GetParam();
    DesktopFixture f(size, ui::qt::real_text_shaper());
    f.exec(library);
    f.start();
    f.update([dark](Desktop& d, DesktopCx& cx) {
        choose_theme(d, dark);
        desktop::open_about(d, cx);
        cx.notify();
    });
    f.h().settle();
    const std::string suffix = theme_and_size(dark, size);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("overlay-about-top-" + suffix)));
    for (int i = 0; i < 5; ++i) f.h().key("down");
    f.h().settle();
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("overlay-about-scrolled-" + suffix)));
    // A page on from the top, then the end, by the keys the footer names.
    f.h().key("home");
    f.h().key("pagedown");
    f.h().settle();
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("overlay-about-page-down-" + suffix)));
    f.h().key("end");
    f.h().settle();
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("overlay-about-end-" + suffix)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, AboutSizeShots,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(ui::Size{1440, 900}, ui::Size{760, 640},
                                                                                 ui::Size{640, 480}, ui::Size{480, 360},
                                                                                 ui::Size{480, 300})),
                         desktop::testing::theme_and_size_name);
