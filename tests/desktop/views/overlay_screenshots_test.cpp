// Each overlay over the whole window, drawn with real text in a light and a dark theme and saved
// as PNG files for people to look at (ORBELWICK_SCREENSHOT_DIR, else the working folder).

#include "desktop/views/screenshot_path.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/overlay_actions.hpp"
#include "desktop/palette.hpp"
#include "desktop/text_input_view.hpp"
#include "ui/qt/offscreen.hpp"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::testing::DesktopFixture;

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

using desktop::testing::shot_path;

} // namespace

class OverlayShots : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (QGuiApplication::instance() && QGuiApplication::platformName() != "offscreen")
            GTEST_SKIP() << "needs the offscreen platform";
        ASSERT_TRUE(ui::qt::ensure_gui_application("offscreen"));
    }

    void shoot(const std::string& name, std::function<void(Desktop&, DesktopCx&)> open) {
        DesktopFixture f({1220, 800}, ui::qt::real_text_shaper());
        f.exec(library);
        f.start();
        const bool dark = GetParam();
        f.update([&](Desktop& d, DesktopCx& cx) {
            d.theme_choice = dark ? theme::ThemeChoice::OrbelwickDark : theme::ThemeChoice::OrbelwickLight;
            d.theme_pending = true;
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
