// The detail pane (notes, chapters, transcript), the player bar while an episode plays and the
// sleep-timer menu, drawn with real text in light and dark, wide and narrow, saved as PNG files
// under the build folder for people to look at.

#include "desktop/detail/episode_detail.hpp"
#include "desktop/playback/playback.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/playback/sleep_timer.hpp"
#include "desktop/theme/theme_choice.hpp"
#include "desktop/theme/window_theme.hpp"
#include "desktop/detail_seed.hpp"
#include "desktop/jobs/episode_details.hpp"
#include "desktop/views/screenshots.hpp"
#include "support/sample_notes.hpp"
#include "ui/qt/offscreen.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>

namespace {

using desktop::testing::DesktopFixture;
using namespace std::chrono_literals;
namespace seed = desktop::testing;

using desktop::testing::Shot;
using desktop::testing::shot_path;
using desktop::testing::shot_suffix;

// The shot's theme, the seeded show's page and its first episode selected.
void open_first_episode(desktop::Desktop& d, const Shot& shot, desktop::DesktopCx& cx) {
    desktop::testing::set_palette(d, shot.dark);
    desktop::show_view(d, desktop::View::Sources, std::string("s"), cx);
    d.selected_episode = "e1";
}

class DetailShots : public desktop::testing::ScreenshotTest<Shot> {};

// The first text node (in tree order) whose text holds `part`.
const ui::Node* text_node_holding(const ui::Node& n, std::string_view part) {
    if (n.kind == ui::NodeKind::Text && n.text.find(part) != std::string::npos) return &n;
    for (const auto& c : n.children)
        if (const ui::Node* t = text_node_holding(*c, part)) return t;
    return nullptr;
}

} // namespace

TEST_P(DetailShots, PaneTabsPlayerAndSleepMenu) {
    const Shot shot = GetParam();
    DesktopFixture f(shot.size, ui::qt::real_text_shaper());
    f.exec(seed::detail_library);
    f.start();
    f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) {
        open_first_episode(d, shot, cx);
        d.compact_detail_open = true;
        d.focus_pane = desktop::PaneFocus::Detail;
        cx.notify();
    });
    f.publish(seed::playing("e1", "Why the sky is blue, and other questions from listeners", 800000));
    f.poll();
    f.poll();
    f.poll(); // rested: links asked
    seed::deliver_chapters(f, "e1", seed::three_chapters());
    const std::string suffix = shot_suffix(shot);

    f.h().draw();
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("detail-notes" + suffix)));

    f.update([](desktop::Desktop& d, desktop::DesktopCx& cx) { desktop::select_detail_tab(d, desktop::DetailTab::Chapters, cx); });
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("detail-chapters" + suffix)));

    f.update([](desktop::Desktop& d, desktop::DesktopCx& cx) { desktop::select_detail_tab(d, desktop::DetailTab::Transcript, cx); });
    seed::deliver_transcript(f, "e1", seed::timed_transcript());
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("detail-transcript" + suffix)));

    f.h().click("sleep-timer");
    ASSERT_TRUE(f.d().context_menu);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("player-sleep-menu" + suffix)));
    f.h().key("escape");

    // At 1.5× with a countdown the seek bar stands where it stood at 1× with no timer.
    const ui::Rect plain_bar = f.h().bounds("seek-bar");
    auto faster = seed::playing("e1", "Why the sky is blue, and other questions from listeners", 800000);
    faster.speed = 1.5;
    faster.sleep_timer = {player::SleepTimerState::Tag::CountingDown, 300000, player::SleepTimer::of_minutes(5), false};
    f.publish(faster);
    f.poll();
    EXPECT_EQ(f.h().bounds("seek-bar"), plain_bar);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("player-speed-sleep" + suffix)));
}

// The player bar while the real audio worker plays a downloaded tone through the null output,
// from a chosen position inside the second chapter. The tone lasts two minutes, so however slowly
// a loaded machine runs the test, the episode is still playing when the window is saved.
TEST_P(DetailShots, PlayerBarWhileAnEpisodePlays) {
    const Shot shot = GetParam();
    setenv("ORBELWICK_AUDIO_OUTPUT", "null", 1);
    DesktopFixture f(shot.size, ui::qt::real_text_shaper());
    f.start_player = [](const std::filesystem::path& db, std::shared_ptr<player::SyncGate> gate) {
        return player::start(db, std::move(gate));
    };
    f.exec(seed::detail_library);
    std::filesystem::create_directories(f.media_dir);
    const auto media = f.media_dir / "e1.wav";
    const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate=8000:duration=120' '" +
                            media.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "ffmpeg makes the test audio";
    f.exec("UPDATE episodes SET measured_duration_ms = 120000 WHERE id = 'e1';"
           "INSERT INTO downloads (episode_id, status, local_path) VALUES ('e1', 'ready', '" + media.string() + "');");
    f.start();
    f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) {
        open_first_episode(d, shot, cx);
        desktop::play_from_position(d, "e1", 45000, cx);
    });
    // The worker plays in real time; each poll copies what it last published. Playing means the
    // position moved on from where playback started.
    const auto playing = [&] {
        const auto& a = f.d().audio;
        return a.episode_id == "e1" && !a.loading && !a.paused && a.position_ms >= 45500;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!playing() && !f.d().audio.message && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        f.poll();
    }
    ASSERT_FALSE(f.d().audio.message) << *f.d().audio.message;
    ASSERT_TRUE(playing()) << "position " << f.d().audio.position_ms;
    seed::deliver_chapters(f, "e1",
                           std::vector<chapters::Chapter>{seed::chapter(0, "Welcome"), seed::chapter(30000, "Questions"),
                                                          seed::chapter(110000, "Outro")});
    EXPECT_EQ(f.h().text("player-state"), "Playing · Questions");
    EXPECT_EQ(f.h().text("player-duration"), "2:00");
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("player-playing" + shot_suffix(shot))));
}

// The player bar with a sleep timer counting down, paused at 9:59 and playing at 10:00: the
// countdown's figures in the monospace font, and the seek bar in the same place in both.
TEST_P(DetailShots, PlayerBarWithACountdown) {
    const Shot shot = GetParam();
    DesktopFixture f(shot.size, ui::qt::real_text_shaper());
    f.exec(seed::detail_library);
    f.start();
    f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) {
        open_first_episode(d, shot, cx);
        cx.notify();
    });
    const std::string suffix = shot_suffix(shot);
    std::vector<ui::Rect> bars;
    for (auto [paused, remaining, name] : {std::tuple{true, 599000, "paused-959"}, std::tuple{false, 600000, "playing-1000"}}) {
        auto a = seed::playing("e1", "Why the sky is blue, and other questions from listeners", 800000);
        a.paused = paused;
        a.speed = 1.25;
        a.sleep_timer.tag = player::SleepTimerState::Tag::CountingDown;
        a.sleep_timer.timer = player::SleepTimer::of_minutes(15);
        a.sleep_timer.remaining_ms = static_cast<std::uint64_t>(remaining);
        f.publish(a);
        f.poll();
        bars.push_back(f.h().bounds("seek-bar"));
        EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path(std::string("player-countdown-") + name + suffix)));
    }
    EXPECT_FLOAT_EQ(bars[0].x, bars[1].x);
    EXPECT_FLOAT_EQ(bars[0].width, bars[1].width);
}

// The status bar with everything at once: a refresh, two downloads with their sums, a long
// error line and a sync warning. Nothing overlaps; the error line gives way first.
TEST_P(DetailShots, StatusBarWhileBusy) {
    const Shot shot = GetParam();
    DesktopFixture f(shot.size, ui::qt::real_text_shaper());
    f.exec(seed::detail_library);
    f.start();
    f.publish(seed::playing("e1", "Why the sky is blue, and other questions from listeners", 800000));
    f.poll();
    f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) {
        open_first_episode(d, shot, cx);
        d.refresh_outstanding = 3;
        d.downloads_started = {"e1", "e2"};
        d.active_downloads->publish("e1", {52428800, 13631488});
        d.active_downloads->publish("e2", {20971520, 20447232});
        d.status.error = "Download failed: Volcanoes: the server answered 404 Not Found for "
                         "https://media.example.com/shows/the-science-hour/episodes/volcanoes.mp3";
        d.sync_status.has_token = true;
        d.sync_failure = sync_client::SyncFailure{"", std::nullopt, sync_client::SyncErrorKind::Network};
        d.sync_unreachable_since = d.now() - 600s;
        cx.notify();
    });
    EXPECT_EQ(f.h().text("status-downloads"), "Downloading 2\n32.5 MB / 70.0 MB");
    // In a narrow window the warning is cut once the error line has given way.
    EXPECT_NE(f.h().text("sync-status-warning").find("Syn"), std::string::npos) << f.h().text("sync-status-warning");
    if (shot.size.width > 1000) EXPECT_EQ(f.h().text("sync-status-warning"), "Sync server unreachable.");
    // Side by side in this order, none over another, all inside the bar.
    float edge = f.h().bounds("status-bar").x;
    for (const char* id : {"status-left", "status-error", "dismiss-status-error", "sync-status-warning", "status-palette",
                           "status-shortcuts"}) {
        const ui::Rect r = f.h().bounds(id);
        EXPECT_GE(r.x + 0.5f, edge) << id;
        edge = r.right();
    }
    EXPECT_LE(edge, f.h().bounds("status-bar").right() + 0.5f);
    EXPECT_LE(f.h().bounds("status-downloads").right(), f.h().bounds("status-left").right() + 0.5f);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("status-busy" + shot_suffix(shot))));
}

// An error with nothing running: the error line alone, no "Ready" at the other end.
TEST_P(DetailShots, StatusBarWithAnErrorAndNothingRunning) {
    const Shot shot = GetParam();
    DesktopFixture f(shot.size, ui::qt::real_text_shaper());
    f.exec(seed::detail_library);
    f.start();
    f.run_jobs();
    f.poll();
    f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) {
        open_first_episode(d, shot, cx);
        d.refresh_outstanding = 0;
        d.artwork_running = false;
        d.status = {};
        d.status.error = "Could not play this episode: no audio or video data played";
        cx.notify();
    });
    EXPECT_FALSE(f.h().exists("status-notice"));
    EXPECT_EQ(f.h().text("status-left"), "");
    EXPECT_EQ(f.h().text("status-error"), "Could not play this episode: no audio or video data played");
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("status-error-idle" + shot_suffix(shot))));
}

// A megabyte of hostile notes (scripts, styles, broken markup, thousands of timestamps) in the
// middle of its column: shown as text, nothing of the scripts or styles, the view filled.
TEST_P(DetailShots, AMegabyteOfHostileNotes) {
    const Shot shot = GetParam();
    DesktopFixture f(shot.size, ui::qt::real_text_shaper());
    f.exec(seed::detail_library);
    f.exec("UPDATE episodes SET show_notes = " + test_support::sql_quoted(test_support::hostile_notes_html(1024 * 1024)) +
           ", duration_ms = 36000000 WHERE id = 'e1';");
    f.start();
    f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) {
        open_first_episode(d, shot, cx);
        d.compact_detail_open = true;
        cx.notify();
    });
    f.run_jobs(); // a megabyte is prepared on a worker
    f.poll();
    auto& scroll = f.d().detail_scroll;
    ASSERT_GT(scroll.max_offset().height, 100000);
    scroll.set_offset({0, scroll.max_offset().height / 2});
    f.h().window().refresh();
    f.h().settle();
    const std::string shown = f.h().text("episode-detail");
    // (A link never closed is dropped with its text when the next one opens, as the notes rules say.)
    EXPECT_NE(shown.find("a moment, then broken markup"), std::string::npos);
    EXPECT_EQ(shown.find("document.title"), std::string::npos);
    EXPECT_EQ(shown.find("color: red"), std::string::npos);
    EXPECT_LT(f.d().detail.rows.built_rows(), 100u);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("detail-hostile-notes" + shot_suffix(shot))));
}

class HugeParagraphShots : public desktop::testing::ScreenshotTest<Shot> {};

namespace {

// A window in the shot's size and theme showing the first episode, whose notes are `html`.
std::unique_ptr<DesktopFixture> with_notes(const Shot& shot, const std::string& html) {
    auto f = std::make_unique<DesktopFixture>(shot.size, ui::qt::real_text_shaper());
    f->exec(seed::detail_library);
    f->exec("UPDATE episodes SET show_notes = " + test_support::sql_quoted(html) + " WHERE id = 'e1';");
    f->start();
    f->update([&](desktop::Desktop& d, desktop::DesktopCx& cx) {
        open_first_episode(d, shot, cx);
        d.compact_detail_open = true;
        cx.notify();
    });
    return f;
}

} // namespace

// Notes of one paragraph of four megabytes with links in it, scrolled to its middle, and a
// transcript cue of a megabyte: the paragraph reads on from piece to piece.
TEST_P(HugeParagraphShots, NotesAndACueOfMegabytes) {
    const Shot shot = GetParam();
    std::string html = "<p>";
    for (int i = 0; html.size() < 4 * 1024 * 1024; ++i)
        html += i % 9 == 4 ? fmt::format("a <a href=\"https://example.com/{0}\">link number {0}</a> in the middle, ", i)
                           : fmt::format("sentence {0} of a paragraph that never ends, ", i);
    html += "</p>";
    auto fixture = with_notes(shot, html);
    DesktopFixture& f = *fixture;
    const std::string suffix = shot_suffix(shot);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("detail-huge-paragraph-start" + suffix)));
    f.run_jobs();
    f.poll();
    auto& scroll = f.d().detail_scroll;
    ASSERT_GT(scroll.max_offset().height, 100000);
    scroll.set_offset({0, scroll.max_offset().height / 2});
    f.h().window().refresh();
    f.h().settle();
    EXPECT_LT(f.d().detail.rows.built_rows(), 40u);
    EXPECT_NE(f.h().text("episode-detail").find("of a paragraph that never ends"), std::string::npos);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("detail-huge-paragraph" + suffix)));

    std::string words;
    for (int i = 0; words.size() < 1024 * 1024; ++i) words += fmt::format("word {} of an answer that goes on, ", i);
    worker::TranscriptView view = seed::timed_transcript();
    auto& cues = std::get<worker::TranscriptView::Timed>(view.body).paragraphs;
    cues.insert(cues.begin() + 1, {words, std::string("Grace"), 300000});
    cues = worker::paragraph_pieces(std::move(cues));
    f.d().detail.transcript_links["e1"] = true;
    f.update([](desktop::Desktop& d, desktop::DesktopCx& cx) { desktop::select_detail_tab(d, desktop::DetailTab::Transcript, cx); });
    seed::deliver_transcript(f, "e1", view);
    f.publish(seed::playing("e1", "Sky", 400000));
    f.poll();
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("detail-huge-cue" + suffix)));
}

// An English paragraph of a few pieces with Arabic in it, shown where a piece starts with
// Arabic words: that piece stands at the left, as the lines of the paragraph before it.
TEST_P(HugeParagraphShots, APieceThatStartsWithArabicInAnEnglishParagraph) {
    const Shot shot = GetParam();
    std::string html = "<p>";
    for (int i = 0; html.size() < 16 * 1024; ++i)
        html += i % 3 == 2 ? "\u0641\u064a \u0647\u0630\u0647 \u0627\u0644\u062d\u0644\u0642\u0629 \u0646\u062a\u062d\u062f\u062b \u0639\u0646 \u0627\u0644\u0628\u062d\u0631 "
                           : fmt::format("sentence {} of the harbour notes, ", i);
    html += "</p>";
    auto fixture = with_notes(shot, html);
    DesktopFixture& f = *fixture;
    f.run_jobs();
    f.poll();
    f.h().settle();
    auto notes = f.d().detail.notes.find("e1", desktop::detail_episode(f.d())->duration_ms);
    ASSERT_TRUE(notes);
    std::size_t piece = 0;
    for (std::size_t k = 1; k < notes->lines.size() && !piece; ++k)
        if (ui::paragraph_direction(notes->lines[k].text) == ui::TextDirection::RightToLeft) piece = k;
    ASSERT_GT(piece, 0u) << "no piece starts with Arabic";
    // Scrolled so that the piece's start stands in the middle of the view.
    // The row that shows the piece's start (it begins with the line the row above left to it).
    const std::string start = notes->lines[piece].text.substr(0, 120);
    auto& scroll = f.d().detail_scroll;
    for (int i = 0; i < 6; ++i) {
        const ui::Node* n = text_node_holding(*f.h().window().root(), start);
        const float target = n ? scroll.offset().y + n->bounds.y - scroll.bounds().y - scroll.bounds().height / 2
                               : scroll.max_offset().height * static_cast<float>(piece) / static_cast<float>(notes->lines.size());
        scroll.set_offset({0, std::max(0.0f, target)});
        f.h().window().refresh();
        f.h().settle();
    }
    const ui::Node* n = text_node_holding(*f.h().window().root(), start);
    ASSERT_TRUE(n && n->block && !n->block->lines.empty());
    for (const auto& line : n->block->lines) {
        EXPECT_FALSE(line.right_to_left) << line.line->text;
        EXPECT_FLOAT_EQ(line.x, 0) << line.line->text;
    }
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("detail-piece-starting-arabic" + shot_suffix(shot))));
}

// An English paragraph of a few pieces, shown where the second piece starts: the line that the
// first piece's end cut goes on to the column's edge, as every line around it does.
TEST_P(HugeParagraphShots, APiecesEndInTheMiddleOfALine) {
    const Shot shot = GetParam();
    std::string html = "<p>";
    for (int i = 0; html.size() < 12 * 1024; ++i)
        html += i % 5 == 2 ? fmt::format("see <a href=\"https://example.com/{0}\">the harbour log {0}</a> for ", i)
                           : fmt::format("harbour{} ", i * 7919 % 1000003);
    html += "</p>";
    auto fixture = with_notes(shot, html);
    DesktopFixture& f = *fixture;
    f.run_jobs();
    f.poll();
    f.h().settle();
    auto notes = f.d().detail.notes.find("e1", desktop::detail_episode(f.d())->duration_ms);
    ASSERT_TRUE(notes && notes->lines.size() >= 3);
    // Scrolled so that the line on which the piece starting with `start` begins stands in the
    // middle of the view, found in the row that shows it (after the line the row above left to it).
    auto show_piece_start = [&](const std::string& start) {
        const ui::Node* n = text_node_holding(*f.h().window().root(), start);
        ASSERT_TRUE(n && n->block);
        const std::size_t at = n->text.find(start);
        ASSERT_GT(at, 0u) << "the row of the second piece begins with the line the first one left to it";
        const auto line = std::find_if(n->block->lines.begin(), n->block->lines.end(),
                                       [&](const ui::TextBlockLine& l) { return l.source_start <= at && at < l.source_end; });
        ASSERT_NE(line, n->block->lines.end());
        auto& scroll = f.d().detail_scroll;
        scroll.set_offset({0, std::max(0.0f, scroll.offset().y + n->bounds.y + line->y - scroll.bounds().y - scroll.bounds().height / 2)});
        f.h().window().refresh();
        f.h().settle();
        n = text_node_holding(*f.h().window().root(), start);
        ASSERT_TRUE(n && n->block);
        EXPECT_EQ(n->text.find(start), at);
    };
    show_piece_start(notes->lines[1].text.substr(0, 60));
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("detail-piece-end" + shot_suffix(shot))));

    // A cue of the transcript, likewise.
    std::string words;
    for (int i = 0; words.size() < 12 * 1024; ++i) words += fmt::format("harbour{} ", i * 7919 % 1000003);
    worker::TranscriptView view = seed::timed_transcript();
    auto& cues = std::get<worker::TranscriptView::Timed>(view.body).paragraphs;
    cues.insert(cues.begin() + 1, {words, std::string("Grace"), 300000});
    cues = worker::paragraph_pieces(std::move(cues));
    ASSERT_TRUE(cues[2].continued);
    const std::string second = cues[2].text.substr(0, 60);
    f.d().detail.transcript_links["e1"] = true;
    f.update([](desktop::Desktop& d, desktop::DesktopCx& cx) { desktop::select_detail_tab(d, desktop::DetailTab::Transcript, cx); });
    seed::deliver_transcript(f, "e1", view);
    f.h().settle();
    show_piece_start(second);
    EXPECT_TRUE(ui::qt::save_png(f.h().window(), shot_path("detail-cue-piece-end" + shot_suffix(shot))));
}

// Notes of one paragraph of four megabytes of numbered words with Arabic and Hebrew words among
// them, while an episode plays: End shows the last words above the player bar at once, and
// reading up a page at a time from there every line but the paragraph's last is full (a line that
// ended early would end more than a word short of the column's edge).
TEST_P(HugeParagraphShots, AHugeNotesEndAndThePagesAboveIt) {
    const Shot shot = GetParam();
    const std::string words = test_support::numbered_words_among_arabic_and_hebrew(4 * 1024 * 1024);
    auto fixture = with_notes(shot, "<p>" + words + "</p>");
    DesktopFixture& f = *fixture;
    f.run_jobs();
    f.poll();
    f.publish(seed::playing("e1", "Sky", 400000));
    f.poll();
    f.update([](desktop::Desktop& d, desktop::DesktopCx& cx) {
        d.focus_pane = desktop::PaneFocus::Detail;
        cx.notify();
    });
    auto& h = f.h();
    h.window().focus(f.d().focus);
    h.settle();
    ASSERT_TRUE(h.exists("player-bar"));
    const std::string trimmed = words.substr(0, words.size() - 1);
    const std::string last_word = trimmed.substr(trimmed.rfind(' ') + 1);
    const char* names[] = {"detail-huge-notes-end", "detail-huge-notes-end-page-up-1", "detail-huge-notes-end-page-up-2",
                           "detail-huge-notes-end-page-up-3"};
    for (int page = 0; page < 4; ++page) {
        SCOPED_TRACE(names[page]);
        h.key(page == 0 ? "end" : "pageup");
        std::vector<const ui::Node*> rows;
        std::function<void(const ui::Node&)> collect = [&](const ui::Node& n) {
            if (n.kind == ui::NodeKind::Text && n.block && n.text.find("\u05e9\u05dc\u05d5\u05dd w") != std::string::npos) rows.push_back(&n);
            for (const auto& c : n.children) collect(*c);
        };
        collect(*h.window().root());
        ASSERT_FALSE(rows.empty());
        if (page == 0) {
            const ui::Node& last = *rows.back();
            EXPECT_NE(last.text.find(last_word), std::string::npos) << "the last word shown";
            EXPECT_LE(last.bounds.y + last.block->height, h.bounds("player-bar").y + 0.5f) << "above the player bar";
        }
        for (const ui::Node* n : rows) {
            const bool ends_paragraph = n->text.find(last_word) != std::string::npos;
            for (std::size_t k = 0; k + (ends_paragraph ? 1 : 0) < n->block->lines.size(); ++k)
                EXPECT_GT(n->block->lines[k].line->width, n->bounds.width - 100) << n->block->lines[k].line->text;
        }
        EXPECT_TRUE(ui::qt::save_png(h.window(), shot_path(names[page] + shot_suffix(shot))));
    }
}

INSTANTIATE_TEST_SUITE_P(Shots, HugeParagraphShots, desktop::testing::wide_and_narrow(), desktop::testing::shot_name);

INSTANTIATE_TEST_SUITE_P(Shots, DetailShots,
                         ::testing::Values(Shot{"wide", {1220, 800}, false}, Shot{"wide", {1220, 800}, true},
                                           Shot{"narrow", {760, 700}, false}, Shot{"narrow", {760, 700}, true}),
                         desktop::testing::shot_name);
