// Whole frames of the main window over a library of 100,000 episodes in 500 shows, with an
// overlay open: render, layout and paint into the display list, with real text. The show page
// of one show is open in the central pane and the palette lists the entries for a one-letter
// query (all 500 shows match); every frame is built anew, as when the user types or moves.

#include "desktop/desktop_fixture.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/shell/overlay_actions.hpp"
#include "desktop/shell/palette.hpp"
#include "ui/qt/offscreen.hpp"

#include <benchmark/benchmark.h>

#include <memory>

using desktop::Desktop;
using desktop::DesktopCx;

namespace {

constexpr const char* seed = R"sql(
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 499)
    INSERT INTO subscriptions (id, feed_url, title, description, author)
    SELECT 's' || i, 'https://feeds.example/' || i, 'Show number ' || i || ' about science and other things', '', 'Host ' || i FROM n;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999)
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, show_notes, summary, played, current)
    SELECT 'e' || i, 's' || (i % 500), 'p' || i, 'Episode ' || i || ': a title long enough to be cut at the end of its row',
           'https://cdn.example/' || i || '.mp3', printf('2024-%02d-%02dT00:00:00+00:00', 1 + i % 12, 1 + i % 28),
           '<p>Notes</p>', 'A summary', i % 3 = 0, 1 FROM n;
)sql";

struct Window {
    std::unique_ptr<desktop::testing::DesktopFixture> f;
    Window() {
        ui::qt::ensure_gui_application("offscreen");
        f = std::make_unique<desktop::testing::DesktopFixture>(ui::Size{1220, 800}, ui::qt::real_text_shaper());
        f->exec(seed);
        f->start();
        // The lists of a library this large are read by a job: run it and apply its answer, so
        // that the frames are of the loaded library rather than of the empty window before it.
        f->run_jobs();
        f->poll();
        if (f->d().library_loading || f->d().episodes.empty()) std::abort();
        f->update([](Desktop& d, DesktopCx& cx) { desktop::show_view(d, desktop::View::Sources, "s7", cx); });
    }
};

Window& window() {
    static Window w;
    return w;
}

void run(benchmark::State& state, const std::function<void(Desktop&, DesktopCx&)>& open) {
    auto& f = *window().f;
    f.update([&](Desktop& d, DesktopCx& cx) {
        d.palette_open = d.shortcuts_open = d.about_open = false;
        open(d, cx);
        cx.notify();
    });
    for (auto _ : state) {
        f.h().window().refresh();
        f.h().draw();
        benchmark::DoNotOptimize(f.h().window().display_list().commands.data());
    }
    state.counters["episodes"] = static_cast<double>(f.d().episodes.size());
}

void BM_FrameWithPalette(benchmark::State& state) {
    run(state, [](Desktop& d, DesktopCx& cx) {
        desktop::open_command_palette(d, cx);
        d.palette_query = "s";
    });
}
BENCHMARK(BM_FrameWithPalette)->Unit(benchmark::kMillisecond);

void BM_FrameWithShortcuts(benchmark::State& state) {
    run(state, [](Desktop& d, DesktopCx&) { d.shortcuts_open = true; });
}
BENCHMARK(BM_FrameWithShortcuts)->Unit(benchmark::kMillisecond);

void BM_FrameWithAboutBox(benchmark::State& state) {
    run(state, [](Desktop& d, DesktopCx& cx) { desktop::open_about(d, cx); });
}
BENCHMARK(BM_FrameWithAboutBox)->Unit(benchmark::kMillisecond);

void BM_FrameWithoutOverlay(benchmark::State& state) {
    run(state, [](Desktop&, DesktopCx&) {});
}
BENCHMARK(BM_FrameWithoutOverlay)->Unit(benchmark::kMillisecond);

} // namespace
