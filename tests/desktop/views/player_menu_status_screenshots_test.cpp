// The whole window with real text, light and dark, wide and narrow, saved as PNG files for
// people to look at: the player bar of an episode that plays on from one library while another
// is open, a show's context menu moved down with Shift+J as the window gets it, and the status
// bar's notice after refreshing a feed of one episode.

#include "core/libraries/libraries.hpp"
#include "core/libraries/library_lock.hpp"
#include "desktop/detail_seed.hpp"
#include "desktop/jobs/feed_refresh.hpp"
#include "desktop/library/refresh.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/shell/context_menu.hpp"
#include "desktop/sync/library_actions.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "desktop/views/screenshots.hpp"
#include "support/temp_dir.hpp"
#include "ui/qt/keys.hpp"
#include "ui/qt/offscreen.hpp"

#include <fmt/format.h>

#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::testing::DesktopFixture;
using desktop::testing::Shot;
using desktop::testing::shot_path;
namespace seed = desktop::testing;

class WindowShots : public desktop::testing::ScreenshotTest<Shot> {
protected:
    void set_theme(Desktop& d) const { desktop::testing::choose_theme(d, GetParam().dark); }
    std::string path(const std::string& name) const { return shot_path(name + desktop::testing::shot_suffix(GetParam())); }
};

// A tile of one colour with a lighter disc, so that the artwork reads as a picture.
QImage cover_picture() {
    QImage img(256, 256, QImage::Format_ARGB32);
    const QColor base = QColor::fromHsv(200, 120, 200);
    img.fill(base);
    QPainter p(&img);
    p.setBrush(base.lighter(130));
    p.setPen(Qt::NoPen);
    p.drawEllipse(70, 40, 116, 116);
    return img;
}

void key(DesktopFixture& f, int qt_key, Qt::KeyboardModifiers mods, const char* typed) {
    QKeyEvent e(QEvent::KeyPress, qt_key, mods, QString::fromUtf8(typed));
    f.h().window().dispatch_key_down(*ui::qt::key_down_from(e));
    f.h().settle();
}

} // namespace

TEST_P(WindowShots, PlayerBarAfterALibrarySwitch) {
    DesktopFixture f(GetParam().size, ui::qt::real_text_shaper());
    f.exec(seed::detail_library);
    const auto cover = f.dir / "pictures" / "cover.png";
    std::filesystem::create_directories(cover.parent_path());
    test_support::write_file(cover, "picture");
    f.exec("INSERT INTO artwork_cache (url, path) VALUES ('https://show.example/art.png', '" + cover.string() + "')");
    f.exec("UPDATE subscriptions SET artwork_url = 'https://show.example/art.png' WHERE id = 's'");
    auto registry = *libraries::load_registry(f.db_path);
    const std::string other = libraries::create_library(registry, "Work")->id;
    f.start();
    f.h().images().images[cover.string()] = {ui::ImageLoader::Status::Ready, ui::qt::image_data(cover_picture())};

    // What the audio worker publishes for the episode of the first library.
    auto playing = seed::playing("e1", "Why the sky is blue, and other questions from listeners", 754000);
    playing.show_title = "The Science Hour";
    playing.artwork_path = cover;
    f.publish(playing);
    f.poll();
    f.update([&](Desktop& d, DesktopCx& cx) {
        set_theme(d);
        desktop::open_library(d, other, cx);
    });
    playing.position_ms = 760000;
    f.publish(playing);
    f.poll();
    f.h().draw();
    // (A narrow window cuts the line.)
    EXPECT_TRUE(f.h().text("player-state").starts_with("Playing · The Science")) << f.h().text("player-state");
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), path("player-after-library-switch")));
}

TEST_P(WindowShots, ShowMenuMovedWithShiftJ) {
    DesktopFixture f(GetParam().size, ui::qt::real_text_shaper());
    f.exec(seed::detail_library);
    f.start();
    f.update([&](Desktop& d, DesktopCx& cx) {
        set_theme(d);
        desktop::show_view(d, desktop::View::Sources, std::string("s"), cx);
        desktop::open_show_context_menu(d, cx);
    });
    key(f, Qt::Key_J, Qt::ShiftModifier, "J");
    key(f, Qt::Key_J, Qt::ShiftModifier, "J");
    ASSERT_TRUE(f.d().context_menu);
    EXPECT_EQ(f.d().context_menu->selected, 2u);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), path("context-menu-shift-j")));
}

TEST_P(WindowShots, StatusBarAfterRefreshingAFeedOfOneEpisode) {
    DesktopFixture f(GetParam().size, ui::qt::real_text_shaper());
    f.start();
    f.discard_jobs();
    const std::string url = "https://download-test.example/feed";
    f.update([&](Desktop& d, DesktopCx& cx) {
        set_theme(d);
        desktop::refresh_feeds(d, {url}, false, cx);
    });
    f.discard_jobs();
    feed::ParsedFeed feed;
    feed.title = "Download Test";
    feed::ParsedEpisode episode;
    episode.publisher_id = "1";
    episode.title = "The only episode";
    episode.enclosure_url = "https://download-test.example/1.mp3";
    episode.published_at = "2024-05-01T00:00:00+00:00";
    feed.episodes.push_back(episode);
    // The refresh worker stores what it fetched on its own connection before it answers.
    auto worker_store = Store::open(f.db_path);
    ASSERT_TRUE(worker_store) << worker_store.error().full();
    f.d().feed_refresh.sender().send(worker::store_fetched_feed(*worker_store, f.db_path, url, feed));
    f.poll();
    f.discard_jobs();
    // The artwork pass and the download the new show started stand in front of the notice; both
    // are left out here.
    f.update([](Desktop& d, DesktopCx& cx) {
        d.artwork_running = false;
        d.downloads_started.clear();
        cx.notify();
    });
    EXPECT_EQ(f.h().text("status-notice"), "Download Test · 1 episode · 0 skipped");
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), path("status-one-episode")));
}

// Both bars as full as they get: a countdown in the player bar, and an error with Dismiss, a
// refresh, downloads and a sync warning in the status bar; nothing runs past the window's edge.
TEST_P(WindowShots, CrowdedBarsWithinTheWindow) {
    DesktopFixture f(GetParam().size, ui::qt::real_text_shaper());
    f.exec(seed::detail_library);
    f.start();
    f.run_jobs();
    f.poll();
    auto a = seed::playing("e1", "Why the sky is blue, and other questions from listeners", 59000, 3600000);
    a.sleep_timer = {player::SleepTimerState::Tag::CountingDown, 3600000, player::SleepTimer::of_minutes(60), false};
    f.publish(a);
    f.poll();
    f.update([&](Desktop& d, DesktopCx& cx) {
        set_theme(d);
        d.status = {};
        d.status.error = "Couldn't refresh podcast: store feed: database or disk is full";
        d.refresh_outstanding = 120;
        d.artwork_running = false;
        d.downloads_started = {"a", "b", "c"};
        d.active_downloads->publish("a", {2097152000, 1048576000});
        d.sync_status.has_token = true;
        d.sync_failure = sync_client::SyncFailure{"", std::nullopt, sync_client::SyncErrorKind::SignedOut};
        cx.notify();
    });
    f.update([](Desktop&, DesktopCx& cx) { cx.notify(); });
    for (const char* id : {"status-shortcuts", "sleep-timer"}) {
        const ui::Rect b = f.h().bounds(id);
        EXPECT_LE(b.x + b.width, GetParam().size.width) << id;
    }
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), path("crowded-bars")));
}

// The library in view is removed while a worker of this process still writes into it: the
// window has switched to the other library, and the status bar says why nothing is removed yet.
TEST_P(WindowShots, ARemovalThatWaitsForAWorker) {
    DesktopFixture f(GetParam().size, ui::qt::real_text_shaper());
    f.exec(seed::detail_library);
    auto registry = *libraries::load_registry(f.db_path);
    const auto work = *libraries::create_library(registry, "Work");
    f.start();
    f.run_jobs();
    f.poll();
    f.update([&](Desktop& d, DesktopCx& cx) {
        set_theme(d);
        desktop::open_library(d, work.id, cx);
        d.player_library_id.reset();
    });
    auto worker = libraries::hold_library(work.path, libraries::desktop_lock_owner, {.create = false});
    ASSERT_TRUE(worker) << worker.error().full();
    text_input::set_text(f.d().library_name_input, "Work");
    for (int press = 0; press < 2; ++press)
        f.update([&](Desktop& d, DesktopCx& cx) { desktop::remove_library(d, work.id, cx); });
    f.run_jobs();
    f.poll();
    f.update([](Desktop& d, DesktopCx& cx) {
        d.artwork_running = false;
        cx.notify();
    });
    EXPECT_EQ(f.h().text("status-error"),
              "Remove library: a refresh, import or download still writes into it; try again once it ends");
    EXPECT_FALSE(f.h().exists("status-notice")) << "the prompt for the name is answered";
    EXPECT_LE(f.h().bounds("status-shortcuts").right(), GetParam().size.width + 0.5f);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), path("removal-waits-for-a-worker")));
}

// The Sources grid at its end once an episode plays: End was pressed before the player bar came,
// and again after it, and the last line of cards stands whole above the bar.
TEST_P(WindowShots, SourcesGridEndAboveThePlayerBar) {
    DesktopFixture f(GetParam().size, ui::qt::real_text_shaper());
    for (int i = 0; i < 30; ++i)
        f.exec(fmt::format("INSERT INTO subscriptions (id, feed_url, title) VALUES ('s{0:02}', 'https://s{0}.example/feed', '{1}');"
                           "INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, show_notes, "
                           "summary, played, current) VALUES ('e{0:02}', 's{0:02}', '1', 'Episode', 'https://s{0}.example/1.mp3', "
                           "'2024-01-01T00:00:00+00:00', '', '', 0, 1);",
                           i, i == 29 ? std::string("Zz Bare Feed") : fmt::format("Show {:02}", i)));
    f.start();
    f.update([&](Desktop& d, DesktopCx& cx) {
        set_theme(d);
        desktop::show_view(d, desktop::View::Sources, std::nullopt, cx);
        d.focus_pane = desktop::PaneFocus::List;
    });
    f.h().window().focus(f.d().focus);
    f.h().key("end");
    f.publish(seed::playing("e00", "Episode", 754000));
    f.poll();
    f.h().key("end");
    f.update([](Desktop& d, DesktopCx& cx) {
        d.artwork_running = false;
        cx.notify();
    });
    EXPECT_LE(f.h().bounds("source-card-s29").bottom(), f.h().bounds("player-bar").y + 0.5f);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), path("sources-grid-end-with-player-bar")));
}

INSTANTIATE_TEST_SUITE_P(Shots, WindowShots, desktop::testing::wide_and_narrow(), desktop::testing::shot_name);
