// Whole frames of the main window (render, layout and paint into the display list, real text) on
// a show page whose show title is 4 MiB and whose selected, playing episode's title is 1 MiB: the
// sidebar row, the page's header and rows, the detail pane and the player bar all draw them. Beside
// it, the same window with ordinary titles. Frames are built anew each time, as when the user
// types or moves; "cold" frames first drop every cached text layout, as when the show has just
// appeared. The palette frames draw the same window with the command palette open over it,
// listing every show (no query) or looking for a text no title holds.

#include "desktop/desktop_fixture.hpp"
#include "desktop/detail_seed.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/shell/palette.hpp"
#include "ui/qt/offscreen.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>

using desktop::Desktop;
using desktop::DesktopCx;

namespace {

std::string library(bool huge) {
    const std::string show = huge ? "replace(hex(zeroblob(2097152)), '0', 'T')" : "'The Science Hour'";
    const std::string episode = huge ? "replace(hex(zeroblob(524288)), '0', 'E')" : "'Why the sky is blue, and other questions'";
    return fmt::format(R"sql(
        WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49)
        INSERT INTO subscriptions (id, feed_url, title, description, author)
        SELECT 'o' || i, 'https://feeds.example/' || i, 'Show number ' || i, '', 'Host ' || i FROM n;
        INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
          ('s', 'https://show.example/feed', {0}, 'A show about everything.', 'Ada');
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 39)
        INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, duration_ms, published_at,
                              show_notes, summary, played, current)
        SELECT 'e' || (i + 1), 's', 'p' || i, 'Episode ' || i || ': a title long enough to be cut at the end of its row',
               'https://cdn.example/' || i || '.mp3', 1800000, printf('2024-01-%02dT00:00:00+00:00', 1 + i % 28),
               '<p>Notes</p>', 'A summary of the episode', 0, 1 FROM n;
        INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, duration_ms, published_at,
                              show_notes, summary, played, current) VALUES
          ('e1', 's', 'p0', {1}, 'https://cdn.example/0.mp3', 3600000, '2024-03-01T00:00:00+00:00',
           '<p>This week we answer your questions.</p>', 'A summary', 0, 1);
    )sql",
                       show, episode);
}

struct Window {
    std::unique_ptr<desktop::testing::DesktopFixture> f;
    explicit Window(bool huge) {
        ui::qt::ensure_gui_application("offscreen");
        f = std::make_unique<desktop::testing::DesktopFixture>(ui::Size{1220, 800}, ui::qt::real_text_shaper());
        f->exec(library(huge));
        f->start();
        f->run_jobs();
        f->poll();
        f->update([](Desktop& d, DesktopCx& cx) {
            desktop::show_view(d, desktop::View::Sources, std::string("s"), cx);
            d.selected_episode = "e1";
            cx.notify();
        });
        f->publish(desktop::testing::playing(
            "e1", huge ? std::string(1 << 20, 'E') : std::string("Why the sky is blue, and other questions"), 60000));
        f->poll();
        f->h().draw();
        if (!f->h().exists("player-bar") || !f->h().exists("selected-title")) std::abort();
    }
};

// Each window is made when its first benchmark runs.
Window& window(bool huge) {
    if (huge) {
        static Window megabytes(true);
        return megabytes;
    }
    static Window plain(false);
    return plain;
}

void frames(benchmark::State& state, bool huge, bool cold) {
    auto& f = *window(huge).f;
    for (auto _ : state) {
        if (cold) {
            f.h().app().text_system().end_frame();
            f.h().app().text_system().end_frame();
        }
        f.h().window().refresh();
        f.h().draw();
        benchmark::DoNotOptimize(f.h().window().display_list().commands.data());
    }
    state.counters["show_title_bytes"] = static_cast<double>(f.d().subscriptions.empty() ? 0 : [&] {
        for (const auto& s : f.d().subscriptions)
            if (s.id == "s") return s.title.size();
        return std::size_t{0};
    }());
}

void palette_frames(benchmark::State& state, bool huge, std::string query) {
    auto& f = *window(huge).f;
    f.update([&](Desktop& d, DesktopCx& cx) {
        desktop::open_command_palette(d, cx);
        d.palette_query = query;
        cx.notify();
    });
    f.h().draw();
    if (!f.h().exists("palette-list")) std::abort();
    for (auto _ : state) {
        f.h().window().refresh();
        f.h().draw();
        benchmark::DoNotOptimize(f.h().window().display_list().commands.data());
    }
    f.update([](Desktop& d, DesktopCx& cx) { desktop::close_palette(d, cx); });
    f.h().draw();
}

void BM_OrdinaryTitlesFrame(benchmark::State& state) { frames(state, false, false); }
void BM_MegabyteTitlesFrame(benchmark::State& state) { frames(state, true, false); }
void BM_OrdinaryTitlesColdFrame(benchmark::State& state) { frames(state, false, true); }
void BM_MegabyteTitlesColdFrame(benchmark::State& state) { frames(state, true, true); }
BENCHMARK(BM_OrdinaryTitlesFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MegabyteTitlesFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrdinaryTitlesColdFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MegabyteTitlesColdFrame)->Unit(benchmark::kMillisecond);

void BM_OrdinaryTitlesPaletteFrame(benchmark::State& state) { palette_frames(state, false, ""); }
void BM_MegabyteTitlesPaletteFrame(benchmark::State& state) { palette_frames(state, true, ""); }
void BM_OrdinaryTitlesPaletteSearchFrame(benchmark::State& state) { palette_frames(state, false, "qx"); }
void BM_MegabyteTitlesPaletteSearchFrame(benchmark::State& state) { palette_frames(state, true, "qx"); }
BENCHMARK(BM_OrdinaryTitlesPaletteFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MegabyteTitlesPaletteFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrdinaryTitlesPaletteSearchFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MegabyteTitlesPaletteSearchFrame)->Unit(benchmark::kMillisecond);

} // namespace
