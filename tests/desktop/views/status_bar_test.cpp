/*
 * Drives the status bar inside a real desktop window: each test changes the desktop's state or
 * clicks, then reads back the text, colours and widths that were drawn. Bar brings the window to a
 * quiet start, and its set method makes a change and asks for a redraw in one step. State stays
 * between the steps of a test, so later checks build on what earlier ones left set.
 */
#include "desktop/views/status_bar.hpp"

#include "desktop/detail_seed.hpp"

#include <gtest/gtest.h>

namespace {

using desktop::testing::DesktopFixture;
namespace seed = desktop::testing;
using namespace std::chrono_literals;

// A started desktop with nothing running and nothing reported, so that each test sees just what it
// sets itself.
struct Bar {
    DesktopFixture f;
    Bar() {
        f.exec(seed::detail_library);
        f.start();
        // The start's feed refresh answers (the feed cannot be fetched here).
        f.run_jobs();
        f.poll();
        // Cleared only after the jobs have run and been polled; done earlier, the refresh's answer
        // could put its message back and the first "Ready" would fail.
        f.update([](desktop::Desktop& d, desktop::DesktopCx&) {
            d.status = {};
            d.refresh_outstanding = 0;
        });
    }
    desktop::Desktop& d() { return f.d(); }
    template <class Op>
    void set(Op op) {
        // The notify belongs to the change: it tells the window that its state is new, so the next
        // check reads the new bar.
        f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) {
            op(d);
            cx.notify();
        });
    }
};

} // namespace

TEST(StatusBar, ActivityShowsOneItemInOrder) {
    Bar b;
    const auto& t = b.d().theme;
    EXPECT_EQ(b.f.h().text("status-notice"), "Ready");
    // "Ready" is muted and a real notice is darker, though both use the same element.
    EXPECT_EQ(b.f.h().text_color("status-notice"), theme::rgba_of(t.muted));

    b.set([](auto& d) { d.status.notice = "Feeds are already loading."; });
    EXPECT_EQ(b.f.h().text("status-notice"), "Feeds are already loading.");
    EXPECT_EQ(b.f.h().text_color("status-notice"), theme::rgba_of(t.dark_foreground));

    // The notice from the step before is still set, so three candidates compete here and the
    // refresh wins.
    b.set([](auto& d) {
        d.refresh_outstanding = 12;
        d.artwork_running = true;
    });
    EXPECT_EQ(b.f.h().text("status-left"), "Refreshing 12 feeds…");
    b.set([](auto& d) { d.refresh_outstanding = 1; });
    EXPECT_EQ(b.f.h().text("status-left"), "Refreshing 1 feed…");
    // With the refresh gone the artwork is next in line; the notice is still stored but not drawn.
    b.set([](auto& d) { d.refresh_outstanding = 0; });
    EXPECT_EQ(b.f.h().text("status-left"), "Caching artwork…");
    EXPECT_FALSE(b.f.h().exists("status-notice")) << "the notice waits while something runs";
}

TEST(StatusBar, DownloadsSumEveryRunningTransfer) {
    Bar b;
    // Started, but no progress published yet: no count for a single download, and no sizes.
    b.set([](auto& d) { d.downloads_started = {"a"}; });
    EXPECT_EQ(b.f.h().text("status-downloads"), "Downloading");

    b.set([](auto& d) {
        d.downloads_started = {"a", "b"};
        // Published as total, then received. Together 1572864 of 3145728 bytes is one half, and
        // half of the 88 wide track is 44.
        d.active_downloads->publish("a", {2097152, 1048576});
        d.active_downloads->publish("b", {1048576, 524288});
    });
    EXPECT_EQ(b.f.h().text("status-downloads"), "Downloading 2\n1.5 MB / 3.0 MB");
    EXPECT_FLOAT_EQ(b.f.h().bounds("status-download-fill").width, 44);

    // One download without a size: the received bytes alone, no track.
    b.set([](auto& d) { d.active_downloads->publish("b", {std::nullopt, 512}); });
    // The sum is now 1048576 + 512 bytes, which still reads "1.0 MB"; with b's total unknown there
    // is no fraction to draw.
    EXPECT_FALSE(b.f.h().exists("status-download-track"));
    EXPECT_EQ(b.f.h().text("status-download-bytes"), "1.0 MB");
    // More than expected fills the whole track and shows both as they are.
    b.set([](auto& d) {
        // A new publish replaces the entry's old numbers: 300 + 300 received of 100 + 100. The
        // fill stops at the full 88, while the text keeps the real sums.
        d.active_downloads->publish("a", {100, 300});
        d.active_downloads->publish("b", {100, 300});
    });
    EXPECT_FLOAT_EQ(b.f.h().bounds("status-download-fill").width, 88);
    EXPECT_EQ(b.f.h().text("status-download-bytes"), "600 B / 200 B");
}

TEST(StatusBar, TheLastErrorLineWithDismiss) {
    Bar b;
    // Two messages with Windows line ends: only the last line shows, without its "\r\n".
    b.set([](auto& d) { d.status.error = "Update library: first\r\nDownload failed: second\r\n"; });
    EXPECT_EQ(b.f.h().text("status-error"), "Download failed: second");
    EXPECT_FALSE(b.f.h().exists("status-notice")) << "no \"Ready\" beside an error";
    EXPECT_EQ(b.f.h().text("status-left"), "");
    b.set([](auto& d) { d.status.notice = "Feeds are already loading."; });
    EXPECT_EQ(b.f.h().text("status-notice"), "Feeds are already loading.") << "a notice still shows beside it";
    b.set([](auto& d) { d.status.notice.reset(); });
    // Dismissing clears the stored error itself, so both messages go and not just the visible one.
    b.f.h().click("dismiss-status-error");
    EXPECT_FALSE(b.d().status.error);
    EXPECT_FALSE(b.f.h().exists("status-error"));
    EXPECT_EQ(b.f.h().text("status-notice"), "Ready");

    // The player's failure shows once the status line has none, without a button.
    auto failing = seed::playing("e1", "Sky", 0);
    failing.message = "Playback failed\nCould not play this episode: no such file";
    // The state reaches the desktop only with the poll that follows.
    b.f.publish(failing);
    b.f.poll();
    EXPECT_EQ(b.f.h().text("status-error"), "Could not play this episode: no such file");
    EXPECT_FALSE(b.f.h().exists("dismiss-status-error"));
    EXPECT_FALSE(b.f.h().exists("status-notice")) << "nor beside the player's error";

    // A present but empty status error hides both (it is never stored by push_error).
    b.set([](auto& d) { d.status.error = ""; });
    // The player's failure is still there, so this shows that a status error which is set, even to
    // "", keeps it from being shown. An empty text has no last line, so nothing is drawn in its
    // place.
    EXPECT_FALSE(b.f.h().exists("status-error"));
    EXPECT_FALSE(b.f.h().exists("dismiss-status-error"));
}

TEST(StatusBar, SyncWarningsAndTheRunningPass) {
    Bar b;
    b.set([](auto& d) {
        // The token is what counts as sync being switched on; without it a running pass shows
        // nothing.
        d.sync_status.has_token = true;
        d.sync_running = true;
    });
    EXPECT_EQ(b.f.h().text("status-syncing"), "Syncing…");

    b.set([](auto& d) {
        d.sync_failure = sync_client::SyncFailure{"", std::nullopt, sync_client::SyncErrorKind::Network};
        // Counted back from the desktop's own clock, the one the bar measures against. At 179 s
        // the running pass still shows; at 180 s the warning takes its place.
        d.sync_unreachable_since = d.now() - 179s;
    });
    EXPECT_TRUE(b.f.h().exists("status-syncing"));
    b.set([](auto& d) { d.sync_unreachable_since = d.now() - 180s; });
    EXPECT_EQ(b.f.h().text("sync-status-warning"), "Sync server unreachable.");

    // The token goes as well, to show that being signed out is reported even with sync off. The
    // old unreachable time stays set and has no effect on this kind of failure.
    b.set([](auto& d) {
        d.sync_status.has_token = false;
        d.sync_running = false;
        d.sync_failure->kind = sync_client::SyncErrorKind::SignedOut;
    });
    EXPECT_EQ(b.f.h().text("sync-status-warning"), "Signed out on the server. Sign in again.");
    // The warning is also a button, leading to the settings.
    b.f.h().click("sync-status-warning");
    EXPECT_TRUE(b.d().settings_open);
}

TEST(StatusBar, PaletteAndShortcutsButtons) {
    Bar b;
    b.f.h().click("status-shortcuts");
    EXPECT_TRUE(b.d().shortcuts_open);
    // The button stays reachable while the overlay is open, so the same click toggles it.
    b.f.h().click("status-shortcuts");
    EXPECT_FALSE(b.d().shortcuts_open) << "the second press closes the overlay";
    b.f.h().click("status-palette");
    EXPECT_TRUE(b.d().palette_open);
}
