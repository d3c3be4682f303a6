// A library whose file is damaged: the pane with the file's path, SQLite's reason and what to do,
// the sidebar and the status line saying so, drawn with real text in light and dark, wide and
// narrow, saved as PNG files under the build folder for people to look at.
#include "core/libraries/libraries.hpp"
#include "core/store/damaged_files.hpp"
#include "core/store/held_record.hpp"
#include "core/store/feed_store.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/frame/library_load.hpp"
#include "desktop/sync/library_actions.hpp"
#include "desktop/views/screenshots.hpp"
#include "support/bad_files.hpp"
#include "support/big_library.hpp"
#include "support/temp_dir.hpp"
#include "support/read_to_the_damage.hpp"
#include "ui/qt/offscreen.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <optional>
#include <gtest/gtest.h>

namespace {

using desktop::testing::DesktopFixture;
using desktop::testing::Shot;
using desktop::testing::shot_path;

class DamagedLibraryShots : public desktop::testing::ScreenshotTest<Shot> {};

// The library's folder deep enough that its path takes more than one line of the panel.
struct LongTemporaryFolder {
    std::filesystem::path folder;
    std::optional<std::string> was;
    explicit LongTemporaryFolder(const std::filesystem::path& below = std::filesystem::path("podcasts-kept-for-the-long-winter") /
                                                                      "libraries-restored-from-the-external-drive") {
        if (const char* tmp = std::getenv("TMPDIR")) was = tmp;
        folder = std::filesystem::temp_directory_path() / "orbelwick-screenshots" / below;
        std::filesystem::create_directories(folder);
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~LongTemporaryFolder() {
        if (was) setenv("TMPDIR", was->c_str(), 1);
        else unsetenv("TMPDIR");
    }
};

// The fixture's library with this many shows of this many episodes each, then `then_sql`.
void library_of_shows(DesktopFixture& f, int shows, int episodes, const char* then_sql = nullptr) {
    std::filesystem::create_directories(f.db_path.parent_path());
    auto s = Store::open(f.db_path);
    ASSERT_TRUE(s) << s.error().full();
    for (int show = 0; show < shows; ++show) {
        ASSERT_TRUE(store::store_feed(*s, fmt::format("https://feeds.example.com/show-{}", show),
                                      test_support::big_library_feed(show, episodes)));
    }
    if (then_sql) ASSERT_TRUE(s->db().exec(then_sql));
}

// Each state of the panel: damaged, checking after Try again, still damaged, and the restored
// library read whole.
TEST_P(DamagedLibraryShots, ThePathTheReasonAndWhatToDo) {
    const Shot shot = GetParam();
    const std::string suffix = desktop::testing::shot_suffix(shot);
    LongTemporaryFolder deep;
    DesktopFixture f(shot.size, ui::qt::real_text_shaper());
    library_of_shows(f, 40, 40);
    ASSERT_FALSE(HasFatalFailure());
    const auto backup = f.dir / "backup.sqlite";
    std::filesystem::copy_file(f.db_path, backup);
    test_support::scribble_over_middle(f.db_path, 16 * 1024);
    auto registry = libraries::load_registry(f.db_path);
    ASSERT_TRUE(registry) << registry.error().full();
    ASSERT_TRUE(libraries::create_library(*registry, "Work"));
    f.start();
    f.discard_jobs();
    desktop::testing::draw_in_theme(f, shot.dark);
    ASSERT_TRUE(f.d().library_damage);
    ASSERT_TRUE(f.h().exists("library-damaged"));
    const auto pane = f.h().bounds("main-pane");
    const auto path = f.h().bounds("library-damaged-path");
    EXPECT_LE(path.right(), pane.right() + 0.5f);
    EXPECT_GE(path.left(), pane.left() - 0.5f);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("damaged-library" + suffix)));

    // The check begins once the held file's content is measured.
    ASSERT_TRUE(f.d().library_held_file);
    (void)db::wait_until_measured(*f.d().library_held_file);
    f.h().click("library-damaged-retry");
    ASSERT_TRUE(f.d().library_checking);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("damaged-library-checking" + suffix)));

    f.run_jobs();
    f.poll();
    ASSERT_TRUE(f.h().exists("library-damaged-finding"));
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("damaged-library-still-damaged" + suffix)));

    std::filesystem::copy_file(backup, f.db_path, std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(f.d().library_held_file);
    (void)db::wait_until_measured(*f.d().library_held_file);
    f.h().click("library-damaged-retry");
    f.run_jobs();
    f.poll();
    // The artwork pass it starts would reach the network: it is taken for ended, so that the
    // status line shows the notice it shows once the pass is over.
    f.discard_jobs();
    f.update([](desktop::Desktop& d, desktop::DesktopCx& cx) {
        d.artwork_running = false;
        cx.notify();
    });
    ASSERT_FALSE(f.d().library_damage);
    ASSERT_TRUE(f.d().status.notice);
    // The damaged file's log held nothing: there is none to keep, nor to speak of.
    EXPECT_EQ(*f.d().status.notice, desktop::whole_again_text);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("damaged-library-read-whole" + suffix)));
}

// A switch from Continue to a library whose file is not a database, in a folder whose name alone
// is wider than the panel: the panel spans the pane, with no detail pane beside it, and shows the
// whole path, wrapped inside the long name, never cut.
TEST_P(DamagedLibraryShots, FromContinueWithAFolderNameWiderThanThePanel) {
    const Shot shot = GetParam();
    const std::string suffix = desktop::testing::shot_suffix(shot);
    LongTemporaryFolder deep("podcasts-kept-for-the-long-winter-on-the-external-drive-that-lives-in-the-drawer-under-the-desk");
    DesktopFixture f(shot.size, ui::qt::real_text_shaper());
    library_of_shows(f, 3, 4,
                     "UPDATE episodes SET current = 1, played = 0;"
                     "INSERT INTO playback_checkpoints (episode_id, session_id, position_ms) "
                     "SELECT id, 'x', 60000 FROM episodes ORDER BY id LIMIT 2");
    ASSERT_FALSE(HasFatalFailure());
    auto registry = libraries::load_registry(f.db_path);
    ASSERT_TRUE(registry) << registry.error().full();
    auto work = libraries::create_library(*registry, "Work");
    ASSERT_TRUE(work) << work.error().full();
    test_support::write_file(work->path, std::string(4096, 'x'));
    f.start();
    f.discard_jobs();
    desktop::testing::draw_in_theme(f, shot.dark);
    ASSERT_EQ(f.d().view, desktop::View::Continue);
    ASSERT_FALSE(f.d().episode_list.empty());
    f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) { desktop::open_library(d, work->id, cx); });
    f.discard_jobs();
    ASSERT_TRUE(f.d().library_damage);
    ASSERT_TRUE(f.h().exists("library-damaged"));
    EXPECT_FALSE(f.h().exists("detail-pane"));
    EXPECT_NEAR(f.h().bounds("main-pane").right(), shot.size.width, 0.5f);
    std::string shown = f.h().text("library-damaged-path");
    std::erase(shown, '\n');
    EXPECT_EQ(shown, work->path.string()) << "the path whole, as it is";
    const auto pane = f.h().bounds("main-pane");
    const auto path = f.h().bounds("library-damaged-path");
    EXPECT_LE(path.right(), pane.right() + 0.5f);
    EXPECT_GE(path.left(), pane.left() - 0.5f);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("damaged-library-from-continue" + suffix)));
}

// A backup restored while the program was closed, being checked at the next start: the panel says
// another file was found in the damaged one's place, not the earlier file's damage.
TEST_P(DamagedLibraryShots, AFileFoundInTheDamagedOnesPlaceBeingChecked) {
    const Shot shot = GetParam();
    const std::string suffix = desktop::testing::shot_suffix(shot);
    DesktopFixture f(shot.size, ui::qt::real_text_shaper());
    ASSERT_NO_FATAL_FAILURE(library_of_shows(f, 40, 40));
    const auto backup = f.dir / "backup.sqlite";
    std::filesystem::copy_file(f.db_path, backup);
    test_support::scribble_over_middle(f.db_path, 16 * 1024);
    {
        // A run that met the damage, reading every episode.
        auto s = Store::open(f.db_path);
        ASSERT_TRUE(s) << s.error().full();
        ASSERT_TRUE(test_support::read_to_the_damage(s->db()));
        const auto held = db::held_file_of(s->db());
        ASSERT_TRUE(held);
        (void)db::wait_until_measured(*held);
    }
    std::filesystem::copy_file(backup, f.db_path, std::filesystem::copy_options::overwrite_existing);
    f.start();
    f.discard_jobs();
    desktop::testing::draw_in_theme(f, shot.dark);
    ASSERT_TRUE(f.d().library_checking);
    EXPECT_EQ(f.h().text("library-damaged-heading"), "Another file was found in the damaged file's place");
    EXPECT_EQ(f.h().text("library-damaged-finding"), desktop::checking_text);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("damaged-library-replaced-checking" + suffix)));
}

// The record of the damage could not be written (a folder in its place): the panel says so, and
// what to do before restoring a backup.
TEST_P(DamagedLibraryShots, ARecordOfTheDamageThatCannotBeWritten) {
    const Shot shot = GetParam();
    const std::string suffix = desktop::testing::shot_suffix(shot);
    DesktopFixture f(shot.size, ui::qt::real_text_shaper());
    ASSERT_NO_FATAL_FAILURE(library_of_shows(f, 40, 40));
    {
        // Its last change in the log alone, then its middle scribbled over.
        auto s = Store::open(f.db_path);
        ASSERT_TRUE(s) << s.error().full();
        ASSERT_TRUE(s->db().exec("PRAGMA wal_autocheckpoint = 0"));
        ASSERT_TRUE(store::store_feed(*s, "https://feeds.example.com/show-40", test_support::big_library_feed(40, 40)));
        test_support::scribble_over_middle(f.db_path, 64 * 1024);
        std::filesystem::create_directories(db::record_path(f.db_path) / "in-the-way");
        ASSERT_TRUE(test_support::read_to_the_damage(s->db()));
    }
    f.start();
    f.discard_jobs();
    ASSERT_TRUE(f.d().library_held_file);
    (void)db::wait_until_measured(*f.d().library_held_file);
    f.poll();
    desktop::testing::draw_in_theme(f, shot.dark);
    ASSERT_TRUE(f.h().exists("library-damaged-record"));
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("damaged-library-record-not-written" + suffix)));
}

INSTANTIATE_TEST_SUITE_P(Shots, DamagedLibraryShots, desktop::testing::wide_and_narrow(), desktop::testing::shot_name);

} // namespace
