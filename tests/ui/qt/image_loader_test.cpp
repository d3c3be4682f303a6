/*
 * Checks how images load and how an img element shows each load state. The first test decodes real
 * files with the Qt loader: get answers Loading at once, and the result arrives through the app's
 * executor, so the test has to keep running that executor while it polls. The second fills the
 * harness's own image table with a failed and a ready entry and looks at the elements and draw
 * commands that come out.
 */
#include "support/temp_dir.hpp"
#include "ui/qt/image_loader.hpp"
#include "ui/qt/offscreen.hpp"
#include "ui/testing/harness.hpp"

#include <QImage>
#include <gtest/gtest.h>

#include <thread>

using namespace ui;

namespace {

// Runs the UI thread's tasks until the loader has an answer for the path.
ImageLoader::State wait_for(ui::testing::Harness& h, qt::QtImageLoader& loader, const std::string& path) {
    // At most 500 rounds of 5 ms, so a load that never ends gives up after some 2.5 s and fails an
    // expectation instead of hanging.
    for (int i = 0; i < 500; ++i) {
        auto st = loader.get(path);
        if (st.status != ImageLoader::Status::Loading) return st;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        h.app().executor().run_ready();
    }
    return loader.get(path);
}

TEST(ImageLoader, DecodesOffTheUiThreadAndScalesDown) {
    ASSERT_TRUE(qt::ensure_gui_application());
    test_support::TempDir dir;
    QImage big(3000, 1500, QImage::Format_RGB32);
    big.fill(Qt::red);
    auto good = (dir / "art.png").string();
    ASSERT_TRUE(big.save(QString::fromStdString(good)));
    test_support::write_file(dir / "broken.png", "not an image at all");

    ui::testing::Harness h({100, 100});
    // The longer side is limited to 1024, so 3000 by 1500 shrinks by 1024/3000 and keeps its 2:1
    // shape: 1024 by 512.
    qt::QtImageLoader loader(h.app(), 1024);
    EXPECT_EQ(loader.get(good).status, ImageLoader::Status::Loading);
    auto st = wait_for(h, loader, good);
    ASSERT_EQ(st.status, ImageLoader::Status::Ready);
    EXPECT_EQ(st.image->width, 1024);
    EXPECT_EQ(st.image->height, 512);
    EXPECT_TRUE(h.window().needs_frame()); // a finished load asks for a redraw
    EXPECT_EQ(wait_for(h, loader, (dir / "broken.png").string()).status, ImageLoader::Status::Failed);
    EXPECT_EQ(wait_for(h, loader, (dir / "missing.png").string()).status, ImageLoader::Status::Failed);
    EXPECT_EQ(wait_for(h, loader, "").status, ImageLoader::Status::Failed);
}

TEST(ImageLoader, FailedImageShowsItsFallback) {
    ui::testing::Harness h({200, 200});
    h.images().add_failed("gone.png");
    h.images().add_ready("ok.png", 64, 32);
    h.set_root([](Window&) {
        return div().size_full()
            .child(img("gone.png").id("tile-a").size(48).with_fallback([] { return div().id("fallback-a").size_full(); }))
            .child(img("ok.png").id("tile-b").size(48).with_fallback([] { return div().id("fallback-b").size_full(); }))
            .child(img("loading.png").id("tile-c").size(48));
    });
    EXPECT_TRUE(h.exists("fallback-a"));
    // The fallback is size_full, so it takes its 48 px from the tile it stands in.
    EXPECT_EQ(h.bounds("fallback-a").width, 48);
    EXPECT_FALSE(h.exists("fallback-b"));
    int images = 0;
    for (const auto& c : h.window().display_list().commands) images += std::holds_alternative<ImageCmd>(c);
    EXPECT_EQ(images, 1); // only the ready one; the loading tile shows its background
}

} // namespace
