// The episode detail pane with hostile and huge content, in whole frames of the main window
// (render, layout and paint into the display list, real text): a megabyte of show notes with
// broken markup, scripts, styles and thousands of timestamps; a transcript of thousands of cues;
// and, for comparison, ordinary notes while an episode plays. Preparing the megabyte of notes
// (parse, lines, timestamps) happens once per episode and is measured on its own.

#include "desktop/desktop_fixture.hpp"
#include "desktop/detail/episode_detail.hpp"
#include "desktop/detail/show_notes.hpp"
#include "support/sample_notes.hpp"
#include "ui/qt/offscreen.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>

using desktop::Desktop;
using desktop::DesktopCx;

namespace {

std::string megabyte_notes() { return test_support::hostile_notes_html(1024 * 1024); }

struct Window {
    std::unique_ptr<desktop::testing::DesktopFixture> f;
    Window() {
        ui::qt::ensure_gui_application("offscreen");
        f = std::make_unique<desktop::testing::DesktopFixture>(ui::Size{1220, 800}, ui::qt::real_text_shaper());
        f->exec("INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES ('s', 'https://s.example/f', "
                "'The Show', '', '');");
        f->exec("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, duration_ms, published_at, "
                "show_notes, summary, played, current) VALUES ('huge', 's', '1', 'A megabyte of notes', "
                "'https://s.example/1.mp3', 36000000, '2024-01-01T00:00:00Z', " +
                test_support::sql_quoted(megabyte_notes()) +
                ", '', 0, 1), ('plain', 's', '2', 'Ordinary notes', 'https://s.example/2.mp3', 3600000, "
                "'2024-01-02T00:00:00Z', " +
                test_support::sql_quoted(test_support::sample_notes_html(1)) + ", '', 0, 1);");
        f->start();
    }
    void show(const char* id, desktop::DetailTab tab) {
        f->update([&](Desktop& d, DesktopCx& cx) {
            d.view = desktop::View::Continue;
            d.selected_episode = id;
            d.detail_tab = tab;
            d.detail_scroll.scroll_to_top();
            cx.notify();
        });
        f->h().draw(); // after the episode's first frames: notes prepared, the rows in view measured
    }
};

Window& window() {
    static Window w;
    return w;
}

// Frames while the pane scrolls a little each time, as a wheel does.
void frames(benchmark::State& state) {
    auto& f = *window().f;
    auto& scroll = f.d().detail_scroll;
    f.h().draw();
    scroll.set_offset({0, scroll.max_offset().height / 2});
    float step = 40;
    for (auto _ : state) {
        scroll.set_offset({0, scroll.offset().y + step});
        step = -step;
        f.h().window().refresh();
        f.h().draw();
        benchmark::DoNotOptimize(f.h().window().display_list().commands.data());
    }
    state.counters["rows_built"] = static_cast<double>(f.d().detail.rows.built_rows());
}

void BM_PrepareMegabyteNotes(benchmark::State& state) {
    const std::string html = megabyte_notes();
    std::size_t lines = 0;
    for (auto _ : state) lines = detail_media::prepare_notes("e", html, std::nullopt)->lines.size();
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["bytes"] = static_cast<double>(html.size());
}
BENCHMARK(BM_PrepareMegabyteNotes)->Unit(benchmark::kMillisecond);

void BM_FrameWithMegabyteNotes(benchmark::State& state) {
    window().show("huge", desktop::DetailTab::Notes);
    frames(state);
}
BENCHMARK(BM_FrameWithMegabyteNotes)->Unit(benchmark::kMillisecond);

// The frames that first show the megabyte after another episode: the rows near the view built
// at guessed heights, then placed as measured (the notes stay prepared from before, as when the
// user comes back to them).
void BM_FirstFrameWithMegabyteNotes(benchmark::State& state) {
    auto& w = window();
    w.show("huge", desktop::DetailTab::Notes);
    for (auto _ : state) {
        state.PauseTiming();
        w.show("plain", desktop::DetailTab::Notes);
        state.ResumeTiming();
        w.show("huge", desktop::DetailTab::Notes);
    }
    state.counters["rows_built"] = static_cast<double>(w.f->d().detail.rows.built_rows());
}
BENCHMARK(BM_FirstFrameWithMegabyteNotes)->Unit(benchmark::kMillisecond);

void BM_FrameWithThousandsOfCues(benchmark::State& state) {
    auto& w = window();
    worker::TranscriptView view;
    view.format = transcripts::TranscriptFormat::webvtt;
    worker::TranscriptView::Timed timed;
    for (int i = 0; i < 5000; ++i)
        timed.paragraphs.push_back({fmt::format("Cue {} of a long conversation, with enough words to wrap once or twice "
                                                "in the pane at its usual width.", i),
                                    i % 7 == 0 ? std::optional<std::string>("Speaker") : std::nullopt, i * 7000LL});
    view.body = std::move(timed);
    w.f->update([&](Desktop& d, DesktopCx& cx) {
        d.detail.transcript_links["huge"] = true;
        d.detail.transcripts["huge"] = std::move(view);
        cx.notify();
    });
    w.show("huge", desktop::DetailTab::Transcript);
    frames(state);
}
BENCHMARK(BM_FrameWithThousandsOfCues)->Unit(benchmark::kMillisecond);

void BM_FrameWithOrdinaryNotesWhilePlaying(benchmark::State& state) {
    auto& w = window();
    player::AudioSnapshot s;
    s.episode_id = "plain";
    s.title = "Ordinary notes";
    s.duration_ms = 3600000;
    s.position_ms = 1200000;
    s.paused = false;
    w.f->publish(s);
    w.f->poll();
    w.show("plain", desktop::DetailTab::Notes);
    frames(state);
}
BENCHMARK(BM_FrameWithOrdinaryNotesWhilePlaying)->Unit(benchmark::kMillisecond);

} // namespace
