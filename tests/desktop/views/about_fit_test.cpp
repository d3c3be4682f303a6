// The about box at the sizes the window can take, with real text: the box lies inside the window,
// and its scrolling body ends above the footer of keys, which ends inside the box, however many
// lines the footer takes at that width.

#include "desktop/desktop_fixture.hpp"
#include "desktop/shell/overlay_actions.hpp"
#include "desktop/shell/window_layout.hpp"
#include "ui/qt/offscreen.hpp"

#include <QGuiApplication>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using desktop::testing::DesktopFixture;

bool real_shaper_available() {
    if (QGuiApplication::instance() && QGuiApplication::platformName() != "offscreen") return false;
    return ui::qt::ensure_gui_application("offscreen");
}

float bottom(const ui::Rect& r) { return r.y + r.height; }
float right(const ui::Rect& r) { return r.x + r.width; }

} // namespace

TEST(AboutBoxFitsTheWindow, BodyEndsAboveTheFooterInsideTheBox) {
    if (!real_shaper_available()) GTEST_SKIP() << "needs the offscreen platform";
    const ui::Size sizes[] = {{480, 360}, {480, 300}, {420, 260}, {760, 300}, {520, 400}, {560, 420}, {640, 480}, {760, 640}, {1440, 900}};
    for (const ui::Size size : sizes) {
        SCOPED_TRACE(fmt::format("{}x{}", size.width, size.height));
        DesktopFixture f(size, ui::qt::real_text_shaper());
        f.start();
        f.update([](desktop::Desktop& d, desktop::DesktopCx& cx) {
            desktop::open_about(d, cx);
            cx.notify();
        });
        f.h().settle();
        const float padding = f.d().theme.space_20;
        const ui::Rect modal = f.h().bounds("about-modal");
        const ui::Rect frame = f.h().bounds("about-frame");
        const ui::Rect keys = f.h().bounds("about-keys");
        EXPECT_GE(modal.x, 0);
        EXPECT_GE(modal.y, 0);
        EXPECT_LE(right(modal), size.width + 0.5f);
        EXPECT_LE(bottom(modal), size.height + 0.5f);
        EXPECT_LE(bottom(f.h().bounds("about-body")), keys.y + 0.5f);
        EXPECT_LE(bottom(frame), keys.y + 0.5f);
        // The footer ends where the box's padding begins.
        EXPECT_LE(bottom(keys), bottom(modal) - padding + 0.5f);
        EXPECT_LE(right(keys), right(modal) + 0.5f);
        // The body still shows a few lines of the credits, and all it may take where the
        // window leaves room for it.
        const float body = f.h().bounds("about-body").height;
        EXPECT_GE(body, 60);
        if (size.height >= 360) {
            EXPECT_FLOAT_EQ(body, window_layout::about_body_max_height(size.height, f.d().theme));
        }
    }
}
