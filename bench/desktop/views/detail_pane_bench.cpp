// The episode detail pane with hostile and huge content, in whole frames of the main window
// (render, layout and paint into the display list, real text): a megabyte of show notes with
// broken markup, scripts, styles and thousands of timestamps; a transcript of thousands of cues;
// one paragraph of megabytes (BM_HugeParagraph); and, for comparison, ordinary notes while an
// episode plays. Preparing the megabyte of notes (parse, lines, timestamps) happens once per
// episode and is measured on its own.

#include "desktop/desktop_fixture.hpp"
#include "desktop/detail/episode_detail.hpp"
#include "desktop/detail/show_notes.hpp"
#include "support/http_server.hpp"
#include "support/sample_notes.hpp"
#include "ui/input.hpp"
#include "ui/qt/offscreen.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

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
        f->run_jobs(); // notes too long for a frame are prepared on a worker
        f->poll();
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

// ---- One huge paragraph ------------------------------------------------------------------------
// Notes of one paragraph of megabytes, a transcript cue and a chapter title of a megabyte. What
// counts is the longest the window thread is held at once (an update, a run of due tasks or a
// frame) while the episode opens, the window is resized or the reader jumps to the end and reads
// up: each iteration's time is that longest hold; the workers' time (run here between polls) does
// not count.

constexpr std::size_t huge_bytes = 4 * 1024 * 1024;
constexpr std::size_t megabyte = 1024 * 1024;

// Plain words, no markup, no line break: one paragraph.
std::string huge_words(std::size_t bytes) {
    static constexpr std::string_view words[] = {"the",   "listener", "asked",   "about", "building",  "things",
                                                 "that",  "last,",    "and",     "why",   "version",   "one",
                                                 "never", "ships;",   "a",       "long",  "digression.", "Then"};
    std::string out;
    out.reserve(bytes + 16);
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        out += words[(i * 7 + i / 18) % std::size(words)];
        out += ' ';
    }
    return out;
}

std::string huge_links(std::size_t bytes) {
    std::string out;
    out.reserve(bytes + 128);
    for (std::size_t i = 0; out.size() < bytes; ++i)
        out += fmt::format("<a href=\"https://example.com/links/{0}\">link number {0}</a>, ", i);
    return out;
}

struct HugeWindow {
    std::unique_ptr<desktop::testing::DesktopFixture> f;
    HugeWindow() {
        ui::qt::ensure_gui_application("offscreen");
        f = std::make_unique<desktop::testing::DesktopFixture>(ui::Size{1220, 800}, ui::qt::real_text_shaper());
        f->exec("INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES ('s', 'https://s.example/f', "
                "'The Show', '', '');");
        auto episode = [&](const char* id, int n, const std::string& notes) {
            f->exec(fmt::format("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, duration_ms, "
                                "published_at, show_notes, summary, played, current) VALUES ('{0}', 's', '{0}', 'Episode "
                                "{0}', 'https://s.example/{0}.mp3', 3600000, '2024-01-{1:02}T00:00:00Z', {2}, '', 0, 1);",
                                id, n, test_support::sql_quoted(notes)));
        };
        episode("plain", 1, test_support::sample_notes_html(1));
        episode("words", 2, "<p>" + huge_words(huge_bytes) + "</p>");
        episode("links", 3, "<p>" + huge_links(huge_bytes) + "</p>");
        episode("cue", 4, test_support::sample_notes_html(4));
        episode("chapter", 5, test_support::sample_notes_html(5));
        // The transcript comes from a local server through the real loader, as the window gets it.
        server.on("/cue.vtt", test_support::HttpReply::text("WEBVTT\n\n00:00.000 --> 00:01.000\nA short first cue.\n\n"
                                                            "00:05.000 --> 00:50.000\n<v Speaker>" +
                                                                huge_words(megabyte) +
                                                                "\n\n01:00.000 --> 01:01.000\nA short last cue.\n",
                                                            "text/vtt"));
        f->exec("INSERT INTO episode_transcript_links (episode_id, position, url, mime_type) VALUES ('cue', 0, '" +
                server.url("/cue.vtt") + "', 'text/vtt');");
        f->start();

        std::vector<chapters::Chapter> list{{0, "Intro", std::nullopt, std::nullopt, chapters::ChapterSource::feed},
                                            {60000, huge_words(megabyte), std::string("https://example.com/c"),
                                             std::nullopt, chapters::ChapterSource::feed},
                                            {120000, "Wrap-up", std::nullopt, std::nullopt, chapters::ChapterSource::feed}};
        f->update([&](Desktop& d, DesktopCx& cx) {
            d.view = desktop::View::Continue;
            d.detail.chapters["chapter"] = worker::ChapterList(std::move(list));
            cx.notify();
        });
    }
    test_support::ScriptedServer server;

    // Times one hold of the window thread.
    template <class F>
    void hold(F&& step) {
        const auto start = std::chrono::steady_clock::now();
        step();
        longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // The harness's settle, each task run and frame timed on its own.
    void settle() {
        auto& h = f->h();
        for (int round = 0; round < 16; ++round) {
            hold([&] { h.app().executor().run_ready(); });
            if (!h.window().needs_frame()) break;
            hold([&] { h.window().draw(); });
        }
    }
    // Polls until the details have loaded and the frames settled; the loaders run untimed.
    void polls() {
        for (int i = 0; i < 4; ++i) {
            f->run_jobs();
            f->h().clock().advance_ms(200);
            settle();
        }
    }
    // Another episode shown, settled and untimed, with nothing prepared for the next one.
    void away() {
        f->update([&](Desktop& d, DesktopCx& cx) {
            d.selected_episode = "plain";
            d.detail_tab = desktop::DetailTab::Notes;
            d.detail_scroll.scroll_to_top();
            cx.notify();
        });
        f->run_jobs();
        f->poll();
        f->update([&](Desktop& d, DesktopCx& cx) {
            d.detail.notes = detail_media::NotesCache{};
            d.detail.notes_read.reset();
            d.detail.transcripts.erase("cue");
            cx.notify();
        });
    }
    void open(const char* id, desktop::DetailTab tab) {
        hold([&] {
            f->view().update([&](Desktop& d, DesktopCx& cx) {
                d.selected_episode = id;
                d.detail_tab = tab;
                d.detail_scroll.scroll_to_top();
                cx.notify();
            });
        });
        settle();
        polls();
    }
    double longest = 0;
};

HugeWindow& huge_window() {
    static HugeWindow w;
    return w;
}

void report(benchmark::State& state, double longest_of_all) {
    auto& w = huge_window();
    state.counters["longest_ms"] = longest_of_all * 1000;
    state.counters["rows_built"] = static_cast<double>(w.f->d().detail.rows.built_rows());
}

void opening(benchmark::State& state, const char* id, desktop::DetailTab tab) {
    auto& w = huge_window();
    double longest_of_all = 0;
    for (auto _ : state) {
        w.away();
        w.longest = 0;
        w.open(id, tab);
        state.SetIterationTime(w.longest);
        longest_of_all = std::max(longest_of_all, w.longest);
    }
    report(state, longest_of_all);
}

void BM_HugeParagraph_open_words(benchmark::State& state) { opening(state, "words", desktop::DetailTab::Notes); }
void BM_HugeParagraph_open_links(benchmark::State& state) { opening(state, "links", desktop::DetailTab::Notes); }
void BM_HugeParagraph_transcript_cue(benchmark::State& state) { opening(state, "cue", desktop::DetailTab::Transcript); }
void BM_HugeParagraph_chapter_title(benchmark::State& state) { opening(state, "chapter", desktop::DetailTab::Chapters); }

// A frame after the window is resized, with the notes scrolled to their middle: every width is
// a new layout.
void BM_HugeParagraph_resize(benchmark::State& state) {
    auto& w = huge_window();
    w.away();
    w.open("words", desktop::DetailTab::Notes);
    auto& scroll = w.f->d().detail_scroll;
    scroll.set_offset({0, scroll.max_offset().height / 2});
    w.f->h().window().refresh();
    w.settle();
    double longest_of_all = 0;
    int step = 0;
    for (auto _ : state) {
        w.longest = 0;
        w.hold([&] { w.f->h().window().set_viewport_size({static_cast<float>(1100 + (++step % 2) * 120), 800}); });
        w.settle();
        state.SetIterationTime(w.longest);
        longest_of_all = std::max(longest_of_all, w.longest);
    }
    report(state, longest_of_all);
}

// End in the notes at their top, then PageUp three times, as a reader who jumps to the end and
// reads up: every row at the end and above it is built for the first time (the rows' memos are
// dropped before each iteration, untimed).
void BM_HugeParagraph_jump_then_page_up(benchmark::State& state) {
    auto& w = huge_window();
    w.away();
    w.open("words", desktop::DetailTab::Notes);
    auto& h = w.f->h();
    w.f->update([](Desktop& d, DesktopCx&) { d.focus_pane = desktop::PaneFocus::Detail; });
    h.window().focus(w.f->d().focus);
    double longest_of_all = 0;
    for (auto _ : state) {
        w.f->view().update([](Desktop& d, DesktopCx& cx) {
            d.detail.pieces = desktop::CarriedRows{};
            d.detail.rows = desktop::RowWindow{};
            d.detail_scroll.scroll_to_top();
            cx.notify();
        });
        w.settle();
        w.longest = 0;
        for (const char* key : {"end", "pageup", "pageup", "pageup"}) {
            w.hold([&] { h.window().dispatch_key_down({*ui::Keystroke::parse(key), false}); });
            w.settle();
        }
        state.SetIterationTime(w.longest);
        longest_of_all = std::max(longest_of_all, w.longest);
    }
    report(state, longest_of_all);
}

BENCHMARK(BM_HugeParagraph_open_words)->Name("BM_HugeParagraph/open_words")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugeParagraph_open_links)->Name("BM_HugeParagraph/open_links")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugeParagraph_resize)->Name("BM_HugeParagraph/resize")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugeParagraph_transcript_cue)->Name("BM_HugeParagraph/transcript_cue")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugeParagraph_chapter_title)->Name("BM_HugeParagraph/chapter_title")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugeParagraph_jump_then_page_up)
    ->Name("BM_HugeParagraph/jump_then_page_up")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
