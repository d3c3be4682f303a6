#include "desktop/desktop_fixture.hpp"

#include "core/libraries/libraries.hpp"
#include "core/store/feed_store.hpp"
#include "core/store/settings.hpp"
#include "desktop/frame/library_load.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/shell/keys.hpp"
#include "desktop/settings/settings_persistence.hpp"
#include "desktop/sync/library_actions.hpp"
#include "support/bad_files.hpp"
#include "support/big_library.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using desktop::testing::DesktopFixture;
namespace fs = std::filesystem;

constexpr int shows = 40;

std::string bytes_of(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) ? test_support::read_file(p) : std::string();
}

// A library of 40 shows, closed, then a copy of it kept aside as a backup, then 16 KiB of random
// bytes written into the middle of the file.
void damaged_library(DesktopFixture& f, const fs::path& backup) {
    fs::create_directories(f.db_path.parent_path());
    {
        auto s = Store::open(f.db_path);
        ASSERT_TRUE(s) << s.error().full();
        for (int show = 0; show < shows; ++show) {
            ASSERT_TRUE(store::store_feed(*s, fmt::format("https://feeds.example.com/show-{}", show),
                                          test_support::big_library_feed(show, 40)));
        }
    }
    fs::copy_file(f.db_path, backup);
    test_support::scribble_over_middle(f.db_path, 16 * 1024);
}

// What only an empty library offers, and what writes.
constexpr const char* offers[] = {"empty-add-podcast",  "empty-import-opml", "sources-empty-add", "sources-empty-import",
                                  "toolbar-add-feed",   "import-opml",       "refresh-feeds",     "add-feed-input",
                                  "library-load-retry", "empty-continue-sources"};

TEST(DamagedLibrary, IsShownDamagedOffersNothingOfItsOwnAndTakesNoWrite) {
    DesktopFixture f;
    const fs::path backup = f.dir / "backup.sqlite";
    damaged_library(f, backup);
    auto registry = libraries::load_registry(f.db_path);
    ASSERT_TRUE(registry) << registry.error().full();
    auto other = libraries::create_library(*registry, "Other");
    ASSERT_TRUE(other) << other.error().full();
    const std::string scribbled = bytes_of(f.db_path);
    f.start();
    auto& d = f.d();
    f.poll();

    EXPECT_EQ(d.library_damage, std::optional<std::string>("database disk image is malformed"));
    EXPECT_EQ(d.status.error, fmt::format("Damaged library: {}: database disk image is malformed", f.db_path.string()));
    ASSERT_TRUE(f.h().exists("library-damaged"));
    EXPECT_EQ(f.h().text("library-damaged-path"), f.db_path.string());
    EXPECT_EQ(f.h().text("library-damaged-reason"), "SQLite reports: database disk image is malformed");
    EXPECT_NE(f.h().text("library-damaged").find("restore the file from a backup"), std::string::npos);
    EXPECT_EQ(f.h().text("sidebar-shows-empty"), "Library damaged");
    for (const char* id : offers) EXPECT_FALSE(f.h().exists(id)) << id;
    // Whichever view is asked for, the pane stays on the damage.
    f.h().key("g");
    f.h().key("s");
    f.update([](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::open_add_feed(desk, cx); });
    EXPECT_TRUE(f.h().exists("library-damaged"));
    for (const char* id : offers) EXPECT_FALSE(f.h().exists(id)) << id;
    // The palette's and the keys' ways to add a show or import a file begin nothing, and say why.
    for (auto command : {commands::CommandId::AddShowByUrl, commands::CommandId::ImportOpml}) {
        d.status.notice.reset();
        f.update([&](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::dispatch_command(desk, command, cx); });
        EXPECT_FALSE(d.add_feed_open);
        EXPECT_TRUE(f.h().platform().dialog_titles.empty());
        EXPECT_EQ(d.status.notice, std::optional<std::string>(desktop::damaged_refusal_text));
    }

    // The window's own writes reach nothing.
    f.update([](desktop::Desktop& desk, desktop::DesktopCx& cx) {
        desktop::set_default_speed(desk, 1.5, cx);
        desktop::set_charts_country(desk, "de", cx);
    });
    f.poll();
    EXPECT_EQ(bytes_of(f.db_path), scribbled) << "not a byte of the damaged file changed";
    EXPECT_EQ(bytes_of(f.db_path.string() + "-wal"), std::string()) << "nor went into its log";
    EXPECT_TRUE(f.h().exists("library-damaged"));

    // Another library opens from here, and takes writes.
    f.h().click("library-damaged-open-other");
    EXPECT_TRUE(d.library_switcher_open);
    f.update([&](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::open_library(desk, other->id, cx); });
    EXPECT_EQ(d.library_id, other->id);
    EXPECT_FALSE(d.library_damage);
    EXPECT_FALSE(d.status.error) << d.status.error.value_or("");
    EXPECT_FALSE(f.h().exists("library-damaged"));
    EXPECT_EQ(f.h().text("sidebar-shows-empty"), "No subscriptions yet");
    f.update([](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::set_default_speed(desk, 1.5, cx); });
    EXPECT_EQ(*store::playback_speed(d.store), 1.5);
    EXPECT_EQ(bytes_of(f.db_path), scribbled);
}

TEST(DamagedLibrary, TryAgainReadsARestoredFileAndWritesGoThroughAgain) {
    struct Case {
        const char* name;
        bool in_place; // the backup copied over the damaged file (the same file) or put in its place
    };
    for (const Case& c : {Case{"copied over it", true}, Case{"put in its place", false}}) {
        SCOPED_TRACE(c.name);
        DesktopFixture f;
        const fs::path backup = f.dir / "backup.sqlite";
        damaged_library(f, backup);
        f.start();
        auto& d = f.d();
        ASSERT_TRUE(d.library_damage);

        // Try again on the file as it is: still damaged, still nothing written.
        const std::string scribbled = bytes_of(f.db_path);
        f.h().click("library-damaged-retry");
        EXPECT_TRUE(d.library_damage);
        EXPECT_TRUE(f.h().exists("library-damaged"));
        EXPECT_EQ(bytes_of(f.db_path), scribbled);

        if (c.in_place) {
            fs::copy_file(backup, f.db_path, fs::copy_options::overwrite_existing);
        } else {
            fs::rename(backup, f.db_path);
        }
        f.poll();
        EXPECT_TRUE(f.h().exists("library-damaged")) << "until the user tries again";
        f.h().click("library-damaged-retry");
        EXPECT_FALSE(d.library_damage);
        EXPECT_FALSE(d.status.error) << d.status.error.value_or("");
        EXPECT_FALSE(f.h().exists("library-damaged"));
        EXPECT_EQ(d.subscriptions.size(), static_cast<std::size_t>(shows));
        EXPECT_EQ(d.view, desktop::View::Sources);
        f.update([](desktop::Desktop& desk, desktop::DesktopCx& cx) { desktop::set_default_speed(desk, 1.5, cx); });
        EXPECT_EQ(*store::playback_speed(d.store), 1.5);
        EXPECT_FALSE(d.status.error) << d.status.error.value_or("");
    }
}

} // namespace
