// A library whose file is damaged: the pane with the file's path, SQLite's reason and what to do,
// the sidebar and the status line saying so, drawn with real text in light and dark, wide and
// narrow, saved as PNG files under the build folder for people to look at.
#include "core/libraries/libraries.hpp"
#include "core/store/feed_store.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/views/screenshots.hpp"
#include "support/bad_files.hpp"
#include "support/big_library.hpp"
#include "ui/qt/offscreen.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using desktop::testing::DesktopFixture;
using desktop::testing::Shot;
using desktop::testing::shot_path;

class DamagedLibraryShots : public desktop::testing::ScreenshotTest<Shot> {};

TEST_P(DamagedLibraryShots, ThePathTheReasonAndWhatToDo) {
    const Shot shot = GetParam();
    DesktopFixture f(shot.size, ui::qt::real_text_shaper());
    std::filesystem::create_directories(f.db_path.parent_path());
    {
        auto s = Store::open(f.db_path);
        ASSERT_TRUE(s) << s.error().full();
        for (int show = 0; show < 40; ++show) {
            ASSERT_TRUE(store::store_feed(*s, fmt::format("https://feeds.example.com/show-{}", show),
                                          test_support::big_library_feed(show, 40)));
        }
    }
    test_support::scribble_over_middle(f.db_path, 16 * 1024);
    auto registry = libraries::load_registry(f.db_path);
    ASSERT_TRUE(registry) << registry.error().full();
    ASSERT_TRUE(libraries::create_library(*registry, "Work"));
    f.start();
    f.discard_jobs();
    desktop::testing::draw_in_theme(f, shot.dark);
    ASSERT_TRUE(f.d().library_damage);
    ASSERT_TRUE(f.h().exists("library-damaged"));
    EXPECT_LE(f.h().bounds("library-damaged-path").right(), f.h().bounds("main-pane").right() + 0.5f);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("damaged-library" + desktop::testing::shot_suffix(shot))));
}

INSTANTIATE_TEST_SUITE_P(Shots, DamagedLibraryShots, desktop::testing::wide_and_narrow(), desktop::testing::shot_name);

} // namespace
