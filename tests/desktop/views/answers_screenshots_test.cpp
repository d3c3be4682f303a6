// The window after answers that used to be lost or kept too long, with real text in light and
// dark, wide and narrow, saved as PNG files under the build folder for people to look at: the
// palette's directory search that failed and one the directory answered with no show, the
// Sources grid after j from no selection, the status bar once a retried download succeeded, and
// the page of a large show added by its address.

#include "desktop/desktop_fixture.hpp"
#include "desktop/library/library_edits.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/shell/palette.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "desktop/views/screenshots.hpp"
#include "support/http_server.hpp"
#include "ui/qt/offscreen.hpp"
#include "ui/window.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::PaneFocus;
using desktop::View;
using desktop::testing::DesktopFixture;
using desktop::testing::Shot;
using desktop::testing::shot_path;

// The parameter supplies the window size and the light or dark choice. Its suffix goes into the
// file name, so the pictures show which variant they came from.
class AnswerShots : public desktop::testing::ScreenshotTest<Shot> {
protected:
    std::string path(const std::string& name) const { return shot_path(name + desktop::testing::shot_suffix(GetParam())); }
    void theme(DesktopFixture& f) const { desktop::testing::draw_in_theme(f, GetParam().dark); }
};

// Ctrl+K, "garden", the directory entry, Enter.
void search_from_palette(DesktopFixture& f) {
    // The shortcut is a key press, so the window needs focus on the main element first.
    f.h().window().focus(f.d().focus);
    f.h().key("secondary-k");
    f.h().type("garden");
    // The directory entry is taken to be the last item. The index is worked out after typing
    // because the items depend on the query, and the list must not be empty, or the subtraction
    // would wrap round.
    f.d().palette_selection = desktop::palette_items(f.d()).size() - 1;
    f.h().key("enter");
    f.h().settle();
    // Enter merely queues the search. Running the jobs makes the request, and polling brings its
    // answer into the state that is drawn.
    f.run_jobs();
    f.poll();
}

TEST_P(AnswerShots, ThePalettesDirectorySearchShowsItsAnswer) {
    test_support::RefusingPort refusing;
    test_support::ScriptedServer directory;
    directory.on("/search", test_support::HttpReply::text(R"({"resultCount":0,"results":[]})", "application/json"));
    // Each pass builds a new fixture, so the error of the first search can't show up in the
    // second. The address is set before the start, and the two outcomes must read differently: a
    // refused connection is a failure, an empty result is an answer.
    for (const bool reachable : {false, true}) {
        DesktopFixture f(GetParam().size, ui::qt::real_text_shaper());
        f.env["ORBELWICK_DIRECTORY_URL"] = reachable ? directory.url("/") : refusing.url("/");
        f.h().app().bind_keys(text_input::key_bindings());
        f.start();
        // Work queued by the start is dropped, so the later run handles what the search queues.
        f.discard_jobs();
        theme(f);
        search_from_palette(f);
        const std::string shown = f.h().text("search-results-list");
        EXPECT_NE(shown.find(reachable ? "No shows in the directory match" : "Directory search failed: "), std::string::npos)
            << shown;
        EXPECT_TRUE(ui::qt::save_png(f.h().window(), path(reachable ? "directory-no-shows" : "directory-search-failed")));
    }
}

TEST_P(AnswerShots, TheSourcesGridAfterJFromNoSelection) {
    DesktopFixture f(GetParam().size, ui::qt::real_text_shaper());
    // The row goes in before the start so that the grid has a card from the beginning.
    f.exec("INSERT INTO subscriptions (id, feed_url, title, author) VALUES ('s', 'https://s.example/feed', 'Garden Hour', 'Host');");
    f.start();
    f.discard_jobs();
    theme(f);
    f.h().window().focus(f.d().focus);
    f.h().key("4");
    // The focus is put on the list directly, so that j moves within the grid.
    f.d().focus_pane = PaneFocus::List;
    f.h().key("j");
    // The first press selects index 0; stepping on from an assumed 0 would look for a second card
    // that isn't there.
    ASSERT_EQ(f.d().sources_selection, std::optional<std::size_t>(0));
    EXPECT_EQ(f.h().background("source-card-s"), theme::rgba_of(f.d().theme.accent_tint));
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), path("sources-grid-selected-by-j")));
}

TEST_P(AnswerShots, TheStatusBarAfterADownloadsRetrySucceeded) {
    test_support::ScriptedServer server;
    const std::string audio(4096, 'a');
    test_support::HttpReply cut = test_support::HttpReply::text(audio.substr(0, 1000), "audio/mpeg");
    // The reply announces 4096 bytes but carries 1000, so the transfer ends early. The replies are
    // listed in order: the first request for this path gets the cut one and the next gets the
    // whole file.
    cut.content_length = audio.size();
    server.on("/1.mp3", std::vector{cut, test_support::HttpReply::text(audio, "audio/mpeg")});
    server.on("/2.mp3", test_support::HttpReply::status_only(404));
    DesktopFixture f(GetParam().size, ui::qt::real_text_shaper());
    f.exec(fmt::format("INSERT INTO subscriptions (id, feed_url, title) VALUES ('s', 'https://s.example/feed', 'Garden Hour');"
                       "INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, current) VALUES"
                       " ('e1', 's', '1', 'Planting bulbs', '{}', '2024-01-02T00:00:00+00:00', 1),"
                       " ('e2', 's', '2', 'Pruning roses', '{}', '2024-01-01T00:00:00+00:00', 1);",
                       server.url("/1.mp3"), server.url("/2.mp3")));
    f.start();
    f.discard_jobs();
    theme(f);
    f.update([](Desktop& d, DesktopCx& cx) {
        desktop::show_view(d, View::Sources, std::string("s"), cx);
        d.selected_episode = "e1";
    });
    // One call is one complete attempt: queue it, run it, then take in the result.
    auto download = [&](const char* id) {
        f.update([id](Desktop& d, DesktopCx& cx) { desktop::start_download(d, id, cx); });
        f.run_jobs();
        f.poll();
    };
    // The order matters: e2 fails with a 404, then e1 fails on the cut reply, so e1's error is the
    // newer one when it is retried.
    download("e2");
    download("e1");
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), path("download-failed-twice")));
    download("e1");
    // The success clears e1's own error, the one that mentions Content-Length, but e2 still has a
    // failure to show, so the error must not be empty.
    ASSERT_TRUE(f.d().status.error);
    EXPECT_EQ(f.d().status.error->find("Content-Length"), std::string::npos) << *f.d().status.error;
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), path("download-retry-succeeded")));
}

TEST_P(AnswerShots, ALargeShowAddedByItsAddressOpensItsPage) {
    constexpr int episodes = 10'000;
    test_support::ScriptedServer server;
    std::string items;
    // Each item is dated i seconds after midnight, so the highest number is the newest: 9999 gives
    // 02:46:39.
    for (int i = 0; i < episodes; ++i)
        items += fmt::format("<item><title>Episode {0}</title><guid>p{0}</guid><pubDate>Mon, 01 Jan 2024 {1:02}:{2:02}:{3:02} GMT"
                             "</pubDate><enclosure url=\"{4}\" type=\"audio/mpeg\"/></item>",
                             i, i / 3600, i / 60 % 60, i % 60, server.url(fmt::format("/audio/{}.mp3", i)));
    server.on("/feed.xml", test_support::HttpReply::text("<rss version=\"2.0\"><channel><title>Big show</title>" + items +
                                                             "</channel></rss>",
                                                         "application/rss+xml"));
    // Audio is served for the newest episode alone.
    server.on(fmt::format("/audio/{}.mp3", episodes - 1), test_support::HttpReply::text("ID3", "audio/mpeg"));
    DesktopFixture f(GetParam().size, ui::qt::real_text_shaper());
    f.h().app().bind_keys(text_input::key_bindings());
    f.start();
    f.discard_jobs();
    theme(f);
    f.h().window().focus(f.d().focus);
    f.h().key("secondary-shift-a");
    f.h().type(server.url("/feed.xml"));
    f.h().key("enter");
    f.run_jobs();
    f.poll();
    // The page opens after the first round of jobs, and the picture is taken before the remaining
    // ones run.
    ASSERT_TRUE(f.d().active_source);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), path("large-show-added-loading")));
    // Taking in one answer can queue more work, so the two steps repeat. The limit of four rounds
    // keeps a job that keeps queuing itself from hanging the test.
    for (int round = 0; round < 4 && f.pending_jobs() > 0; ++round) {
        f.run_jobs();
        f.poll();
    }
    // The list holds one episode although the feed has 10,000.
    EXPECT_EQ(f.d().episode_list.size(), 1u);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), path("large-show-added")));
}

// Every test of the suite runs once for each size and theme pairing in this set.
INSTANTIATE_TEST_SUITE_P(Shots, AnswerShots, desktop::testing::wide_and_narrow(), desktop::testing::shot_name);

} // namespace
