// Downloads as a user meets them: an episode downloaded and played while its host is down; the
// program killed in the middle of a download and of a refresh, started again, with nothing of
// the library lost and the download going on from where it stopped.

#include "journeys/harness/library_journey.hpp"

namespace journeys {
namespace {

Rect bottom_of(const QImage& window, int height = 140) {
    return {0, std::max(0, window.height() - height), window.width(), std::min(height, window.height())};
}

// The library's own check of its file.
std::string integrity(const LibraryFile& library) { return library.text("PRAGMA integrity_check").value_or("unreadable"); }

TEST_F(LibraryJourney, DownloadsAnEpisodeAndPlaysItWhileTheHostIsDown) {
    host.add_show("radio", "Journey Radio", {{"r-1", "First Light", 90}});
    App& a = app();
    ASSERT_TRUE(start(a));
    ASSERT_TRUE(subscribe(a, {"radio"}));
    ASSERT_TRUE(click_text(a, "Journey Radio", 30s, sidebar(a)));
    ASSERT_TRUE(wait_for_text(a, "First Light"));
    press(a, "l");
    press(a, "d");
    ASSERT_TRUE(wait_until(a, "the download is ready", [&] {
        return library(a).text("SELECT status FROM downloads") == std::optional<std::string>("ready");
    }));
    const auto local = library(a).text("SELECT local_path FROM downloads");
    ASSERT_TRUE(local && fs::exists(*local));
    EXPECT_TRUE(fs::path(*local).string().starts_with(a.media.string())) << *local;
    // The transfer leaves only the audio: no part, resume metadata or lock file beside it.
    for (const auto& entry : fs::directory_iterator(fs::path(*local).parent_path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.ends_with(".lock") || name.ends_with(".part") || name.ends_with(".resume.json")) << name;
    }
    shot(a, "downloaded");

    host.stop();
    press(a, "Return");
    const QImage before = capture(a);
    ASSERT_TRUE(wait_for_text(a, "Playing", 30s, bottom_of(before)));
    // Still playing a moment later: the file, not the host, is what plays.
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(shows(a, "Playing", bottom_of(before))) << read_text(a, bottom_of(before));
    shot(a, "playing-offline");
    ASSERT_TRUE(quit(a));
}

TEST_F(LibraryJourney, KilledDuringADownloadAndARefreshLosesNothing) {
    host.add_show("radio", "Journey Radio", {{"r-2", "Second Signal", 60}, {"r-1", "First Light", 60}});
    App& a = app();
    ASSERT_TRUE(start(a));
    ASSERT_TRUE(subscribe(a, {"radio"}));
    const auto shows_before = library(a).rows("SELECT id, feed_url, title FROM subscriptions");
    const auto episodes_before = library(a).rows("SELECT id, title, enclosure_url FROM episodes ORDER BY id");
    ASSERT_TRUE(click_text(a, "Journey Radio", 30s, sidebar(a)));
    ASSERT_TRUE(wait_for_text(a, "Second Signal"));
    press(a, "s"); // saved, so that an edit of the user's is among what must survive
    ASSERT_TRUE(wait_until(a, "the episode is saved", [&] { return library(a).count("SELECT count(*) FROM saved_episodes") == 1; }));

    // A slow download, killed halfway.
    host.set_pace(16 * 1024, 150ms);
    press(a, "l");
    press(a, "d");
    ASSERT_TRUE(wait_until(a, "part of the audio has arrived", [&] {
        const auto part = library(a).text("SELECT part_path FROM download_partials");
        std::error_code ec;
        return part && fs::file_size(*part, ec) > 64 * 1024 && !ec;
    }));
    shot(a, "downloading");
    kill(a);
    const auto part = library(a).text("SELECT part_path FROM download_partials");
    ASSERT_TRUE(part);
    const auto kept = fs::file_size(*part);

    ASSERT_TRUE(start(a));
    EXPECT_EQ(integrity(library(a)), "ok");
    EXPECT_EQ(library(a).rows("SELECT id, feed_url, title FROM subscriptions"), shows_before);
    EXPECT_EQ(library(a).rows("SELECT id, title, enclosure_url FROM episodes ORDER BY id"), episodes_before);
    EXPECT_EQ(library(a).count("SELECT count(*) FROM saved_episodes"), 1);
    ASSERT_TRUE(wait_for_text(a, "Journey Radio"));
    shot(a, "after-the-kill");

    // A refresh that hangs, killed before its answer.
    host.set_pace(0, 0ms, 20s);
    const std::size_t feed_hits = host.hits("/radio.xml");
    const auto row = find_text(a, "Journey Radio", sidebar(a));
    ASSERT_TRUE(row);
    click(a, row->x + row->width / 2, row->y + row->height / 2, 3);
    ASSERT_TRUE(click_text(a, "Refresh this show"));
    ASSERT_TRUE(wait_until(a, "the feed is asked for", [&] { return host.hits("/radio.xml") > feed_hits; }));
    shot(a, "refreshing");
    kill(a);

    // The download goes on from the bytes it kept and finishes; the refresh runs again.
    host.set_pace(0, 0ms, 0ms);
    ASSERT_TRUE(start(a));
    EXPECT_EQ(integrity(library(a)), "ok");
    EXPECT_EQ(library(a).rows("SELECT id, feed_url, title FROM subscriptions"), shows_before);
    EXPECT_EQ(library(a).rows("SELECT id, title, enclosure_url FROM episodes ORDER BY id"), episodes_before);
    EXPECT_EQ(library(a).count("SELECT count(*) FROM saved_episodes"), 1);
    ASSERT_TRUE(click_text(a, "Journey Radio", 30s, sidebar(a)));
    ASSERT_TRUE(wait_for_text(a, "Second Signal"));
    press(a, "l");
    press(a, "d");
    ASSERT_TRUE(wait_until(a, "the download is ready", [&] {
        return library(a).text("SELECT status FROM downloads") == std::optional<std::string>("ready");
    }));
    const auto local = library(a).text("SELECT local_path FROM downloads");
    ASSERT_TRUE(local);
    const std::string audio_path = "/radio/r-2.wav";
    const auto requests = host.http().requests_for(audio_path);
    ASSERT_FALSE(requests.empty());
    const auto range = requests.back().header("range");
    ASSERT_TRUE(range) << "the last request asks only for what is missing";
    EXPECT_GT(std::stoull(range->substr(6)), 0u) << *range;
    EXPECT_LE(std::stoull(range->substr(6)), kept) << *range;
    EXPECT_TRUE(test_support::read_file(*local) == host.audio("radio", "r-2")) << "the file is whole and right";
    shot(a, "download-finished");
    ASSERT_TRUE(quit(a));
}

} // namespace
} // namespace journeys
