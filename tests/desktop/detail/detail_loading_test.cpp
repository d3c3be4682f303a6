/*
 * Checks, poll by poll, when an episode's chapters and transcript links start to load and which
 * transcripts stay in memory. The tests set the selection or publish a player snapshot, call
 * poll(), and read the maps in d.detail, where an entry appears as soon as loading has started.
 * Answers arrive through the detail channel and are stored by the next poll.
 */
#include "desktop/detail/detail_loading.hpp"

#include "desktop/desktop_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using desktop::DetailLoading;
using desktop::testing::DesktopFixture;
using namespace std::chrono_literals;

TEST(DetailLoading, TheSelectionLoadsOnceItHasStayedAndThePlayingEpisodeAtOnce) {
    DesktopFixture f;
    f.start();
    // Jobs queued by start() are dropped here, so that pending_jobs() below counts the selection's
    // loader alone.
    f.discard_jobs();
    auto& d = f.d();

    // Two polls on one selection are too few; the third on "stays" starts its loading, and those
    // spent on "passed-over" do not count towards it.
    d.selected_episode = "passed-over";
    f.poll();
    f.poll();
    d.selected_episode = "stays";
    f.poll();
    EXPECT_FALSE(d.detail.chapters.contains("passed-over")) << "moved on within 400 ms";
    f.poll();
    EXPECT_FALSE(d.detail.chapters.contains("stays"));
    f.poll();
    EXPECT_TRUE(d.detail.chapters.contains("stays")) << "400 ms later";
    EXPECT_TRUE(d.detail.transcript_links.contains("stays"));
    EXPECT_EQ(f.pending_jobs(), 1u);
    f.poll();
    f.poll();
    EXPECT_EQ(f.pending_jobs(), 1u) << "once, however long it stays";

    // The playing episode is asked for at once, whatever is selected.
    player::AudioSnapshot playing;
    playing.episode_id = "playing";
    f.publish(playing);
    f.poll();
    EXPECT_TRUE(d.detail.chapters.contains("playing"));

    // Answers are stored also for an episode no longer selected.
    d.selected_episode = "other";
    d.detail.channel.sender().send({"stays", worker::ChapterList(std::vector<chapters::Chapter>{})});
    f.poll();
    ASSERT_TRUE(std::holds_alternative<worker::ChapterList>(d.detail.chapters.at("stays")));
}

// Selected and loading entries count towards the six but are not dropped. In the first case t0 to
// t5 and l0 make seven, so one of t1 to t5 goes. In the second, t0 and l0 to l5 are seven that
// must stay, so only t1 goes and the map remains above six.
TEST(DetailLoading, AtMostSixTranscriptsBesidesTheKeptAndLoadingOnes) {
    auto view = [] { return worker::TranscriptView{worker::TranscriptView::Plain{{"line"}}}; };
    struct Case {
        const char* name;
        int loaded;
        int loading;
        std::size_t left;
    } cases[] = {
        {"seven, one selected and one loading", 6, 1, 6},
        {"eight, seven of them kept or loading", 2, 6, 7},
    };
    for (const auto& c : cases) {
        DesktopFixture f;
        f.start();
        auto& d = f.d();
        d.selected_episode = "t0";
        for (int i = 0; i < c.loaded; ++i) d.detail.transcripts.emplace("t" + std::to_string(i), view());
        for (int i = 0; i < c.loading; ++i) d.detail.transcripts.emplace("l" + std::to_string(i), DetailLoading{});
        f.poll();
        EXPECT_EQ(d.detail.transcripts.size(), c.left) << c.name;
        EXPECT_TRUE(d.detail.transcripts.contains("t0")) << c.name;
        for (int i = 0; i < c.loading; ++i) EXPECT_TRUE(d.detail.transcripts.contains("l" + std::to_string(i))) << c.name;
    }
}

} // namespace
