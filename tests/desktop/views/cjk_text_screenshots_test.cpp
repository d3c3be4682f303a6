// Chinese and Japanese beside Latin text in the window, drawn with real text in light and dark,
// wide and narrow: show titles in the sidebar and on the show page, episode rows with their
// previews, notes, chapters and a transcript.

#include "desktop/detail/episode_detail.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/detail_seed.hpp"
#include "desktop/views/screenshots.hpp"
#include "ui/qt/offscreen.hpp"

#include <gtest/gtest.h>

namespace {

using desktop::testing::DesktopFixture;
using desktop::testing::Shot;
using desktop::testing::shot_path;
namespace seed = desktop::testing;

// Show 'z' is the one opened, and its 'e1' carries the mixed notes, the summary and the transcript
// link. 'e2' is already played, which adds a row in the other state. 'l' is Latin only and has no
// episodes: its title stands in the sidebar beside the mixed ones for comparison.
constexpr const char* library = R"sql(
    INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
      ('z', 'https://zh.example/feed', 'Science Weekly 科学周刊', '每周一次，关于科学与历史的节目。', 'Lin'),
      ('j', 'https://ja.example/feed', 'Tech Talk テックトーク', '', 'Sato'),
      ('l', 'https://en.example/feed', 'The Science Hour', '', 'Ada');
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, duration_ms, published_at,
                          show_notes, summary, played, current) VALUES
      ('e1', 'z', '1', 'Episode 12 为什么天空是蓝色的 Why the sky is blue', 'https://zh.example/1.mp3', 3600000,
       '2024-03-01T06:00:00+00:00',
       '<p>This week 本周我们回答听众的问题 and we look at what comes next, 还有很多题外话。</p>
        <p>東京からお届けします: the news in Japanese and English.</p>',
       'Listener questions 听众的问题 and more.', 0, 1),
      ('e2', 'z', '2', 'Tides 潮汐', 'https://zh.example/2.mp3', 1800000, '2024-02-01T06:00:00+00:00', '',
       'The sea 大海 and the moon 月亮.', 1, 1),
      ('e3', 'j', '1', 'Episode 1 ポッドキャストの始め方', 'https://ja.example/1.mp3', 1800000, '2024-01-01T06:00:00+00:00',
       '', '', 0, 1);
    INSERT INTO episode_transcript_links (episode_id, position, url, mime_type) VALUES
      ('e1', 0, 'https://zh.example/1.vtt', 'text/vtt');
)sql";

class CjkTextShots : public desktop::testing::ScreenshotTest<Shot> {};

} // namespace

// One fixture goes through three states in turn, notes, chapters and transcript, and a picture is
// saved after each. The checks cover the saving; how the glyphs look is for a person to judge.
TEST_P(CjkTextShots, TitlesRowsNotesChaptersAndTranscript) {
    const Shot shot = GetParam();
    DesktopFixture f(shot.size, ui::qt::real_text_shaper());
    f.exec(library);
    f.start();
    // Added to each file name, so that the runs for different sizes and themes do not overwrite
    // one another.
    const std::string suffix = desktop::testing::shot_suffix(shot);
    f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) {
        desktop::testing::set_palette(d, shot.dark);
        // The show is opened before its episode is chosen. compact_detail_open is set at every
        // size, so the same steps serve the wide and the narrow pictures.
        desktop::show_view(d, desktop::View::Sources, std::string("z"), cx);
        d.selected_episode = "e1";
        d.compact_detail_open = true;
        cx.notify();
    });
    f.poll();
    f.poll();
    f.h().draw();
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("cjk-notes" + suffix)));

    // The chapters arrive before their tab is opened. Their starts are in milliseconds, 0:00,
    // 12:34 and 45:10, all within the episode's hour, and the last title mixes kanji, Latin and
    // katakana in one line.
    seed::deliver_chapters(f, "e1",
                           std::vector<chapters::Chapter>{seed::chapter(0, "Welcome 欢迎"), seed::chapter(754000, "The sky 天空"),
                                                          seed::chapter(2710000, "海 and 月 ポッド")});
    f.update([](desktop::Desktop& d, desktop::DesktopCx& cx) { desktop::select_detail_tab(d, desktop::DetailTab::Chapters, cx); });
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("cjk-chapters" + suffix)));

    worker::TranscriptView v;
    v.format = transcripts::TranscriptFormat::webvtt;
    v.language = "zh";
    // Each entry holds its text, an optional speaker and a start in milliseconds. The second has
    // no speaker, so the picture shows a line with a name and one without.
    v.body = worker::TranscriptView::Timed{{
        {"Welcome back 欢迎回来 to the show. 今天我们有很多问题。", "Lin", 0},
        {"So why is the sky blue? 因为光在空气中散射。", std::nullopt, 754000},
    }};
    // Here the tab is opened first and the transcript is delivered into it, the reverse of the
    // chapters. The view is moved into the delivery, so v must not be used after it.
    f.update([](desktop::Desktop& d, desktop::DesktopCx& cx) { desktop::select_detail_tab(d, desktop::DetailTab::Transcript, cx); });
    seed::deliver_transcript(f, "e1", std::move(v));
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("cjk-transcript" + suffix)));
}

// Runs the test once for each shot that wide_and_narrow() gives, with shot_name telling the runs
// apart in the test output.
INSTANTIATE_TEST_SUITE_P(Sizes, CjkTextShots, desktop::testing::wide_and_narrow(), desktop::testing::shot_name);
