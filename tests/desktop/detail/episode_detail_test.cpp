/*
 * Drives the detail pane through a running desktop: which tabs an episode offers, how a chapter
 * step becomes a player command, which links reach the opener and when an error is stored. The
 * tests act on the desktop inside update callbacks and mostly hand in loader answers themselves
 * through the seed's deliver functions. They then read d.detail, the pending jobs or the commands
 * sent to the player. Jobs and commands left over from the setup are dropped before a test counts
 * its own.
 */
#include "desktop/detail/episode_detail.hpp"

#include "desktop/detail/detail_loading.hpp"
#include "desktop/library/show_view.hpp"

#include "desktop/detail_seed.hpp"
#include "base/file_io.hpp"
#include "desktop/frame/status_line.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace {

using desktop::DetailTab;
using desktop::testing::DesktopFixture;
namespace seed = desktop::testing;
using namespace std::chrono_literals;

// A desktop started over the seeded library, with its start-up jobs run and the player commands so
// far taken out, so that a later player_commands() returns only what the test itself caused.
struct Started {
    DesktopFixture f;
    Started() {
        f.exec(seed::detail_library);
        f.start();
        f.run_jobs();
        (void)f.player_commands();
        // The show's page lists all three episodes, so a reload keeps any of them selected.
        run([](auto& d, auto& cx) { desktop::show_view(d, desktop::View::Sources, std::string("s"), cx); });
    }
    desktop::Desktop& d() { return f.d(); }
    // Sets the selection and notifies, but starts no loading itself: a test that needs the
    // loader's entries has to poll afterwards or write them into d.detail. An empty optional
    // clears the selection.
    void select(std::optional<std::string> id) {
        f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) {
            d.selected_episode = id;
            cx.notify();
        });
    }
    // A template, so that tests can pass generic lambdas; the call in the body fixes their auto&
    // parameters to Desktop and DesktopCx.
    template <class Op>
    void run(Op op) {
        f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) { op(d, cx); });
    }
};

} // namespace

TEST(DetailTabs, TheLoadersAnswersDecideTheTabs) {
    Started s;
    // The selection has to stay for three polls before its details are asked for. That also fills
    // in the transcript link, which is why Transcript is offered below while the chapters have not
    // been answered yet.
    s.select("e1");
    s.f.poll();
    s.f.poll();
    s.f.poll();
    auto tabs = [&](const char* id) { return detail_media::available_tabs(s.d().detail, id); };
    EXPECT_EQ(tabs("e1"), (std::vector<DetailTab>{DetailTab::Notes, DetailTab::Transcript}));

    seed::deliver_chapters(s.f, "e1", seed::three_chapters());
    EXPECT_EQ(detail_media::chapters_for(s.d().detail, "e1").size(), 3u);
    EXPECT_EQ(tabs("e1"), (std::vector<DetailTab>{DetailTab::Notes, DetailTab::Chapters, DetailTab::Transcript}));

    // An empty list and a failure both mean no Chapters tab; an answer for an episode not
    // selected is stored all the same.
    seed::deliver_chapters(s.f, "e2", std::vector<chapters::Chapter>{});
    // std::unexpect builds the answer in its error state. The entry keeps that error, while
    // chapters_for gives an empty list for it, so callers that only want chapters need not tell a
    // failure from an episode without any.
    seed::deliver_chapters(s.f, "e3", worker::ChapterList(std::unexpect, "open podcast database: gone"));
    EXPECT_EQ(tabs("e2"), std::vector<DetailTab>{DetailTab::Notes});
    EXPECT_EQ(tabs("e3"), std::vector<DetailTab>{DetailTab::Notes});
    EXPECT_TRUE(detail_media::chapters_for(s.d().detail, "e3").empty());
    EXPECT_FALSE(std::get<worker::ChapterList>(s.d().detail.chapters.at("e3")).has_value());
}

TEST(DetailTabs, CycleStepsThroughTheAvailableTabsFromTheEffectiveOne) {
    Started s;
    s.select("e3");
    // Only Notes: "t" selects Notes again and returns the pane to its top.
    s.d().detail_scroll.set_offset({0, 50});
    s.run([](auto& d, auto& cx) { desktop::cycle_detail_tab(d, cx); });
    EXPECT_EQ(s.d().detail_tab, DetailTab::Notes);
    EXPECT_EQ(s.d().detail_scroll.offset().y, 0);

    s.select("e1");
    // The link is written straight into the map, which makes Transcript available without polling
    // for the loader.
    s.d().detail.transcript_links["e1"] = true;
    seed::deliver_chapters(s.f, "e1", seed::three_chapters());
    std::vector<DetailTab> seen;
    // Four presses over three tabs show the wrap: from Notes to Chapters, Transcript, Notes and
    // Chapters again.
    for (int i = 0; i < 4; ++i) {
        s.run([](auto& d, auto& cx) { desktop::cycle_detail_tab(d, cx); });
        seen.push_back(s.d().detail_tab);
    }
    EXPECT_EQ(seen, (std::vector<DetailTab>{DetailTab::Chapters, DetailTab::Transcript, DetailTab::Notes, DetailTab::Chapters}));

    // The Transcript tab chosen, an episode without links shown: the effective tab is Notes,
    // and "t" goes on from there.
    s.run([](auto& d, auto& cx) { desktop::select_detail_tab(d, DetailTab::Transcript, cx); });
    s.select("e3");
    // Chapters give e3 a second tab to step to. The stored choice is still Transcript, which e3
    // does not offer, so the step counts from Notes and lands on Chapters.
    seed::deliver_chapters(s.f, "e3", seed::three_chapters());
    EXPECT_EQ(detail_media::effective_tab(s.d().detail, s.d().detail_tab, "e3"), DetailTab::Notes);
    s.run([](auto& d, auto& cx) { desktop::cycle_detail_tab(d, cx); });
    EXPECT_EQ(s.d().detail_tab, DetailTab::Chapters);
}

TEST(DetailTabs, TheTranscriptTabStartsOneLoaderWhenThereIsALink) {
    Started s;
    s.select("e1");
    // The selection may have queued jobs of its own; without them the counts below are those of
    // the tab alone.
    s.f.discard_jobs();
    s.d().detail.transcript_links["e1"] = true;
    s.d().detail.transcript_links["e3"] = false;
    s.run([](auto& d, auto& cx) { desktop::select_detail_tab(d, DetailTab::Transcript, cx); });
    EXPECT_EQ(s.f.pending_jobs(), 1u);
    s.run([](auto& d, auto& cx) { desktop::select_detail_tab(d, DetailTab::Transcript, cx); });
    EXPECT_EQ(s.f.pending_jobs(), 1u) << "one loader while it loads";
    // Discarding the job does not answer it, so the entry stays in its loading state until the
    // failure is delivered by hand.
    s.f.discard_jobs();
    worker::TranscriptView failed;
    failed.body = worker::TranscriptView::Failed{"The feed lists no usable transcript."};
    // A failure is stored as a TranscriptView like a loaded transcript, and it is the presence of
    // that answer that keeps the tab from starting another loader.
    seed::deliver_transcript(s.f, "e1", failed);
    s.f.discard_jobs();
    s.run([](auto& d, auto& cx) { desktop::select_detail_tab(d, DetailTab::Transcript, cx); });
    EXPECT_EQ(s.f.pending_jobs(), 0u) << "a failed or loaded transcript is not asked for again";
    EXPECT_TRUE(std::holds_alternative<worker::TranscriptView>(s.d().detail.transcripts.at("e1")));

    s.select("e3");
    s.f.discard_jobs();
    s.run([](auto& d, auto& cx) { desktop::select_detail_tab(d, DetailTab::Transcript, cx); });
    EXPECT_EQ(s.f.pending_jobs(), 0u) << "no link, no loader";
}

// Calls the loader directly, without the wait a selection has. The refused thread must still lead
// to an answer: if the entry were left loading, std::get would throw instead of returning the list
// with its error.
TEST(DetailTabs, ALoaderThatCannotStartAnswersWithItsError) {
    Started s;
    s.f.refuse_threads();
    s.run([](auto& d, auto&) { desktop::load_episode_detail(d, "e1"); });
    s.f.poll();
    const auto& entry = std::get<worker::ChapterList>(s.d().detail.chapters.at("e1"));
    ASSERT_FALSE(entry.has_value());
    EXPECT_NE(entry.error().find("thread"), std::string::npos) << entry.error();
}

TEST(StepChapter, NextAndPreviousChapterSeekTable) {
    // Chapters at 10 s, 60 s and 120 s of a one-hour episode.
    const std::vector<chapters::Chapter> list = {seed::chapter(10000, "One"), seed::chapter(60000, "Two"),
                                                 seed::chapter(120000, "Three")};
    struct Row {
        const char* name;
        std::int64_t position;
        bool forward;
        // Where the step should land, in milliseconds from the episode's start; empty when no
        // command may be sent.
        std::optional<std::int64_t> target;
    };
    // Stepping back restarts the current chapter once more than 3000 ms of it have played, and
    // otherwise goes to the one before. The first chapter has none before it, so 500 ms into it
    // the step still returns to its own start.
    const std::vector<Row> rows = {
        {"next before the first", 5000, true, 10000},
        {"previous before the first", 5000, false, std::nullopt},
        {"at a start counts as inside", 60000, true, 120000},
        {"3000 ms into two goes to one", 63000, false, 10000},
        {"3001 ms into two restarts two", 63001, false, 60000},
        {"in the first always restarts it", 10500, false, 10000},
        {"next in the last", 130000, true, std::nullopt},
    };
    for (const Row& r : rows) {
        // Each row gets a desktop of its own, so no position, chapters or commands carry over from
        // the row before.
        Started s;
        s.f.publish(seed::playing("e1", "Sky", r.position));
        s.f.poll();
        seed::deliver_chapters(s.f, "e1", list);
        (void)s.f.player_commands();
        s.run([&](auto& d, auto& cx) { desktop::step_chapter(d, r.forward, cx); });
        auto sent = s.f.player_commands();
        if (!r.target) {
            EXPECT_TRUE(sent.empty()) << r.name;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << r.name;
        EXPECT_EQ(sent[0].kind, player::PlayerCommand::Kind::SeekBy) << r.name;
        // The command is relative and in seconds: from 63000 to 10000 it is -53.0, from 63001 to
        // 60000 it is -3.001.
        EXPECT_DOUBLE_EQ(sent[0].seconds, static_cast<double>(*r.target - r.position) / 1000.0) << r.name;
    }
}

// Each stage supplies what the one before lacked, first the episode and then its chapters, so that
// one missing thing at a time accounts for the silence.
TEST(StepChapter, NothingWithoutAnEpisodeChaptersOrADuration) {
    Started s;
    s.run([](auto& d, auto& cx) { desktop::step_chapter(d, true, cx); });
    EXPECT_TRUE(s.f.player_commands().empty()) << "nothing loaded";
    s.f.publish(seed::playing("e1", "Sky", 0));
    s.f.poll();
    s.run([](auto& d, auto& cx) { desktop::step_chapter(d, true, cx); });
    EXPECT_TRUE(s.f.player_commands().empty()) << "chapters still loading";
    s.f.publish(seed::playing("e1", "Sky", 0, std::nullopt));
    seed::deliver_chapters(s.f, "e1", seed::three_chapters());
    s.run([](auto& d, auto& cx) { desktop::step_chapter(d, true, cx); });
    EXPECT_TRUE(s.f.player_commands().empty()) << "no duration yet";
}

TEST(ContentLinks, OnlyWebAndMailAddressesGoToTheOpener) {
    DesktopFixture f;
    const auto log = f.dir / "opened.txt";
    // Opened addresses are read back from this log, one to a line, in the order they were opened.
    f.env["ORBELWICK_OPEN_URL_LOG"] = log.string();
    f.exec(seed::detail_library);
    f.start();
    // The scheme is matched in any case, yet the address is passed on as written. A web address
    // needs its two slashes, so "http:no-slashes" is refused, while mailto has none to ask for.
    for (const char* url : {"https://example.com/a", "file:///etc/passwd", "mailto:host@example.com", "myapp://run",
                            "javascript:alert(1)", "HTTP://EXAMPLE.COM/B", "http:no-slashes"}) {
        f.update([&](desktop::Desktop& d, desktop::DesktopCx&) { desktop::open_content_link(d, url); });
    }
    std::string text;
    // A failed read leaves the text empty, so the comparison below reports it.
    if (auto read = base::file_io::read_file(log, 1 << 20)) text = *read;
    EXPECT_EQ(text, "https://example.com/a\nmailto:host@example.com\nHTTP://EXAMPLE.COM/B\n");
}

TEST(StatusLine, AnEmptyErrorIsNeverStored) {
    Started s;
    desktop::push_error(s.d(), "");
    EXPECT_FALSE(s.d().status.error);
    desktop::push_error(s.d(), "Update library: gone");
    // An empty message must not clear the error already shown either.
    desktop::push_error(s.d(), "");
    EXPECT_EQ(s.d().status.error, "Update library: gone");
}
