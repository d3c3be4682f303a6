/*
 * Exercises real fonts and real painting, from shaping single lines, through a harness frame
 * painted into a QImage, to windows of a running application. Some tests need the offscreen
 * platform and others xcb, and a process has only one QGuiApplication, so those that find the
 * wrong one running skip themselves. The rendering and window tests also write PNG files to the
 * directory in ORBELWICK_SCREENSHOT_DIR, or to the current one when it is unset.
 */
#include "ui/demo_tree.hpp"
#include "ui/qt/host.hpp"
#include "ui/qt/offscreen.hpp"
#include "ui/qt/text_shaper.hpp"
#include "ui/testing/harness.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QIcon>
#include <QWindow>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace ui;

namespace {

// A gradient from pink to light blue: no point of it has the dark background colour, so one pixel
// at the centre can tell whether the image was drawn.
QImage demo_artwork() {
    QImage img(160, 100, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    QLinearGradient g(0, 0, 160, 100);
    g.setColorAt(0, QColor(0xf3, 0x8b, 0xa8));
    g.setColorAt(1, QColor(0x89, 0xb4, 0xfa));
    p.fillRect(img.rect(), g);
    return img;
}

// Takes layout coordinates as pixels and cuts off the fraction, so it fits images rendered at
// scale 1.
QColor pixel_at(const QImage& img, Point p) { return img.pixelColor(static_cast<int>(p.x), static_cast<int>(p.y)); }

TEST(RealText, FallbackFontsShapeEmojiAndCjk) {
    ASSERT_TRUE(qt::ensure_gui_application());
    qt::QtTextShaper shaper;
    auto measure = [&](std::string_view s, std::string family = "Segoe UI") {
        // One run covers the whole string; its length is counted in bytes, as the glyph indexes
        // are.
        TextRun run{s.size(), {family, 16, 400, false}, black(), {}, {}, false};
        return shaper.shape_line(s, std::span(&run, 1));
    };
    auto cjk = measure("日本語");
    auto emoji = measure("🎧");
    auto latin = measure("abc");
    // A CJK character is about as wide as the font size, so three at 16 px come to around 48; the
    // limit leaves room for differences between fonts.
    EXPECT_GT(cjk->width, 30);
    EXPECT_GT(emoji->width, 8);
    EXPECT_EQ(cjk->glyphs.size(), 3u);
    EXPECT_EQ(cjk->glyphs[1].index, 3u); // byte offsets, not UTF-16 ones
    EXPECT_GT(cjk->glyphs[2].x, cjk->glyphs[1].x);
    // Index 3 is past the last letter of "abc", so its position must be the end of the line.
    EXPECT_NEAR(latin->x_for_index(3), latin->width, 0.01);
    // Mapped families resolve to fonts that exist here; monospace means equal advances.
    auto mono = measure("iiWW", "Consolas");
    // The first difference is the advance of an "i" and the second that of a "W"; in a
    // proportional font they would be far apart.
    EXPECT_NEAR(mono->glyphs[1].x - mono->glyphs[0].x, mono->glyphs[3].x - mono->glyphs[2].x, 0.01);
    EXPECT_TRUE(qt::font_for({"Consolas", 12, 400, false}).families().contains("DejaVu Sans Mono"));
    EXPECT_TRUE(qt::font_for({"Segoe UI", 12, 400, false}).families().contains("Noto Sans"));
}

TEST(RealText, HarnessLaysOutWithRealText) {
    ui::testing::Harness h({300, 200}, qt::real_text_shaper());
    h.set_root([](Window&) {
        return div().size_full().text_size(12.5f).child(div().id("t").w(120).truncate().child("A long title for the row"));
    });
    EXPECT_EQ(h.bounds("t").width, 120);
    std::string shown = h.text("t");
    EXPECT_TRUE(shown.ends_with("\u2026")) << shown;
    // Sizes are in bytes and the ellipsis takes three. The title has 24, so to come out shorter
    // the shown text can keep at most 20 of them.
    EXPECT_LT(shown.size(), std::string("A long title for the row").size());
}

TEST(Render, DemoFrameToPng) {
    ui::testing::Harness h({1220, 800}, qt::real_text_shaper());
    // Put in before the root is set, so that the first frame already finds the picture ready.
    h.images().images["demo-artwork"] = {ImageLoader::Status::Ready, qt::image_data(demo_artwork())};
    demo::DemoState state;
    h.set_root([&](Window& w) { return demo::render_demo(state, w); });
    QImage img = qt::render_to_image(h.window(), 1);
    ASSERT_FALSE(img.isNull());
    const char* out = std::getenv("ORBELWICK_SCREENSHOT_DIR");
    std::string path = std::string(out ? out : ".") + "/ui-demo-offscreen.png";
    EXPECT_TRUE(img.save(QString::fromStdString(path), "PNG"));
    // Spot checks of what was painted where.
    EXPECT_EQ(pixel_at(img, {h.bounds("status-bar").x + 300, h.bounds("status-bar").center().y}), QColor(0x10, 0x10, 0x19));
    Rect art = h.bounds("artwork");
    QColor art_centre = pixel_at(img, art.center());
    EXPECT_NE(art_centre, QColor(0x1e, 0x1e, 0x2e)); // the image is drawn, not the background
    Rect play = h.bounds("row-play-0");
    EXPECT_EQ(pixel_at(img, {play.x + 2, play.y + 2}).rgb(), QColor(0x1e, 0x1e, 0x2e).rgb()); // outside the pill's curve
}

TEST(Render, WindowCarriesTheApplicationIcon) {
    if (QGuiApplication::instance() && QGuiApplication::platformName() != "offscreen")
        GTEST_SKIP() << "needs the offscreen platform";
    ASSERT_TRUE(qt::ensure_gui_application("offscreen"));
    auto application = std::make_unique<qt::Application>();
    application->open_window({"icon", {200, 100}, {100, 100}});
    QIcon icon = application->native_window()->icon();
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 32, 256}) {
        // QIcon may return a smaller pixmap than asked for but does not enlarge one, so the width
        // check shows that the icon really offers each size.
        QImage img = icon.pixmap(size, size).toImage();
        ASSERT_EQ(img.width(), size);
        // Drawn, not an empty pixmap: the tile fills the middle, the rounded corner stays clear.
        EXPECT_GT(img.pixelColor(size / 2, size / 5).alpha(), 200) << size;
        EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0) << size;
    }
    const char* out = std::getenv("ORBELWICK_SCREENSHOT_DIR");
    // Written only to be looked at, so the result of the save is not checked.
    icon.pixmap(256, 256).save(QString::fromStdString(std::string(out ? out : ".") + "/app-icon.png"), "PNG");
}

TEST(Smoke, RealWindowUnderX) {
    // Needs an X server and a process in which no other Qt platform has been started; otherwise
    // the test is skipped, not failed.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: no X server for a real window";
    if (QGuiApplication::instance() && QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "another Qt platform is already running in this process; run this test alone";
    ASSERT_TRUE(qt::ensure_gui_application("xcb"));
    auto application = std::make_unique<qt::Application>();
    demo::DemoState state;
    Window& w = application->open_window({"Orbelwick smoke test", {1220, 800}, {480, 360}});
    application->app().set_image_loader(nullptr);
    w.set_root([&](Window& win) { return demo::render_demo(state, win); });
    QElapsedTimer timer;
    // Events are processed until the first frame is drawn, for at most 5 s.
    timer.start();
    while (timer.elapsed() < 5000 && w.frame_count() == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_GT(w.frame_count(), 0u) << "the window never drew";
    // Idle: nothing asks for frames, so none are drawn.
    auto frames = w.frame_count();
    // For 300 ms events are still handled; a tree or host that kept asking for frames would raise
    // the count.
    timer.restart();
    while (timer.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(w.frame_count(), frames);
    QImage shot = application->grab();
    ASSERT_FALSE(shot.isNull());
    const char* out = std::getenv("ORBELWICK_SCREENSHOT_DIR");
    std::string path = std::string(out ? out : ".") + "/ui-smoke.png";
    EXPECT_TRUE(shot.save(QString::fromStdString(path), "PNG"));
    // The root closure refers to state, which is declared after application and would be destroyed
    // before it. Resetting here ends the window while state is still alive.
    application.reset();
}

// The real window repaints only what a frame changed; what it shows must still be the whole
// frame, as a full paint of it gives.
TEST(Smoke, ARealWindowShowsEveryFrameWholeWhenItRepaintsOnlyTheChanges) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: no X server for a real window";
    if (QGuiApplication::instance() && QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "another Qt platform is already running in this process; run this test alone";
    ASSERT_TRUE(qt::ensure_gui_application("xcb"));
    auto application = std::make_unique<qt::Application>();
    Window& w = application->open_window({"Orbelwick repaint test", {420, 260}, {420, 260}});
    // Beside the other real window's place at the top left: a window over this one would show
    // in what is read back.
    application->native_window()->setPosition(1150, 700);
    application->app().set_image_loader(nullptr);
    // The three values below are all that changes between frames. The root closure reads them by
    // reference each time the tree is built.
    int second = 0;
    float fill = 10;
    bool highlighted = false;
    w.set_root([&](Window&) {
        // Row 2, the one that gets highlighted, starts at 2 × (20 + 4) = 48 px and ends at 68. The
        // flex_1 spacer pushes the 40 px bar to the bottom of the 260 px window, from 220 on, so a
        // change in both leaves a wide unchanged stretch between them.
        Element rows = div().flex_col().gap(4);
        for (int i = 0; i < 6; ++i)
            rows.child(div().h(20).px_(6).bg(i == 2 && highlighted ? rgb(0x3355aa) : rgb(0x222233))
                                             .text_color(rgb(0xeeeeee)).child(ui::text("Row " + std::to_string(i))));
        return div()
            .size_full()
            .flex_col()
            .bg(rgb(0x101018))
            .child(std::move(rows))
            .child(div().flex_1())
            .child(div()
                       .id("bar")
                       .h(40)
                       .flex_row()
                       .items_center()
                       .gap(8)
                       .px_(8)
                       .bg(rgb(0x1e1e2e))
                       .child(div().w(200).h(4).bg(rgb(0x444455)).child(div().w(fill).h(4).bg(rgb(0xf38ba8))))
                       .child(div().text_color(rgb(0xcdd6f4)).child(ui::text("0:" + std::to_string(10 + second)))));
    });
    auto shown = [&] {
        // Reads the window's pixels back from the screen, so it sees what was really painted
        // there, including leftovers of an earlier frame.
        return QGuiApplication::primaryScreen()->grabWindow(application->native_window()->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    // Paints the same frame in full into an image. Both pictures are converted to RGB32 so that
    // they compare in one format.
    auto expected = [&] { return qt::render_to_image(w, 1).convertToFormat(QImage::Format_RGB32); };
    // Waits until the window shows the frame; false when it never does.
    auto shows_the_frame = [&] {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // While a frame is due, the window and the full paint may stand for different frames,
            // so they are compared only once the window has settled.
            if (w.frame_count() == 0 || w.needs_frame()) continue;
            const QImage want = expected(), got = shown();
            // Every pixel has to match. A mismatch is tried again until the time is up, since the
            // paint may reach the screen a little after the frame is done.
            if (got.size() == want.size() && got == want) return true;
        }
        // On a timeout both pictures are saved side by side for comparison; a later failure in the
        // same run overwrites them.
        const char* out = std::getenv("ORBELWICK_SCREENSHOT_DIR");
        shown().save(QString::fromStdString(std::string(out ? out : ".") + "/ui-repaint-shown.png"), "PNG");
        expected().save(QString::fromStdString(std::string(out ? out : ".") + "/ui-repaint-expected.png"), "PNG");
        return false;
    };
    ASSERT_TRUE(shows_the_frame()) << "the first frame";
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"the clock ticks", [&] { second = 1; }},
        {"the fill grows a pixel", [&] { fill = 11; }},
        {"a row far from the bar changes", [&] { highlighted = true; }},
        {"several at once", [&] {
             // The steps build on each other: here the fill jumps from 11 to 150, the clock moves
             // from 0:11 to 0:12 and row 2 loses its highlight, all in one frame.
             second = 2;
             fill = 150;
             highlighted = false;
         }},
    };
    for (const auto& [name, change] : steps) {
        change();
        // The values are plain variables the window knows nothing about, so it has to be told to
        // build a new frame.
        w.refresh();
        EXPECT_TRUE(shows_the_frame()) << name;
    }
    // A screenshot taken while a frame is due draws that frame; the window still paints it.
    second = 3;
    w.refresh();
    ASSERT_FALSE(application->grab().isNull());
    EXPECT_TRUE(shows_the_frame()) << "a frame drawn for a screenshot";
    // Ends the window before second, fill and highlighted, which its root closure still refers to,
    // go out of scope.
    application.reset();
}

} // namespace
