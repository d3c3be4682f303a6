// Frames of the central pane over large libraries, with real text: build, layout and paint into
// the display list. Every frame is built anew, as when the user scrolls.
//   ScrollEpisodeList: a show page listing all episodes of one show (10,000 or 100,000),
//                      scrolled by one row per frame; every row has artwork in the cache.
//   SourcesGrid:       the Sources grid of 2,000 shows (100,000 episodes), scrolled by one line
//                      of cards per frame.
//   BrowseGrid:        the Browse grid's 19 genre chips and a chart of 50 shows.
// Each runs with the central pane alone and inside the whole window.

#include "desktop/desktop_fixture.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/views/main_pane.hpp"
#include "desktop/views/root.hpp"
#include "support/temp_dir.hpp"
#include "ui/qt/offscreen.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::View;

namespace {

// One show with `episodes` episodes.
std::string one_big_show(int episodes) {
    std::string sql = R"sql(
    INSERT INTO subscriptions (id, feed_url, title, author, description)
        VALUES ('s0', 'https://feeds.example/0', 'The one show with every episode', 'Host', 'A show that never stops.');
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {last})
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, duration_ms, summary, played, current)
    SELECT 'e' || i, 's0', 'p' || i, 'Episode ' || i || ': a title long enough to be cut at the end of its row',
           'https://cdn.example/' || i || '.mp3', printf('%04d-%02d-%02dT00:00:00Z', 2024 - i / 336, 1 + (i / 28) % 12, 1 + i % 28),
           3600000, 'A summary of what the episode is about, long enough to wrap onto a second line of the row.',
           i % 3 = 0, i % 7 != 0 FROM n;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {last})
    INSERT INTO playback_checkpoints (episode_id, session_id, position_ms) SELECT 'e' || i, 'x', 600000 FROM n WHERE i % 5 = 1;
)sql";
    for (std::size_t at; (at = sql.find("{last}")) != std::string::npos;) sql.replace(at, 6, std::to_string(episodes - 1));
    return sql;
}

constexpr const char* many_shows = R"sql(
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999)
    INSERT INTO subscriptions (id, feed_url, title, description, author)
    SELECT 's' || i, 'https://feeds.example/' || i, 'Show number ' || i || ' about science and other things', '', 'Host ' || i FROM n;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999)
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, summary)
    SELECT 'e' || i, 's' || (i % 2000), 'p' || i, 'Episode ' || i, 'https://cdn.example/' || i || '.mp3',
           printf('2024-%02d-%02dT00:00:00Z', 1 + i % 12, 1 + i % 28), '' FROM n;
)sql";

struct Library {
    std::unique_ptr<desktop::testing::DesktopFixture> f;
    test_support::TempDir files;
    std::filesystem::path art;

    explicit Library(const std::string& seed) {
        ui::qt::ensure_gui_application("offscreen");
        f = std::make_unique<desktop::testing::DesktopFixture>(ui::Size{1220, 800}, ui::qt::real_text_shaper());
        f->exec(seed);
        f->start();
        // A library this large is first read on a worker; the poll applies its answer.
        f->run_jobs();
        f->poll();
        // One cached picture with its variants, shown by every tile.
        art = files / "cover.jpg";
        for (const char* name : {"cover.jpg", "cover.128.jpg", "cover.256.jpg"}) test_support::write_file(files / name, "jpeg");
        for (const char* name : {"cover.jpg", "cover.128.jpg", "cover.256.jpg"})
            f->h().images().add_ready((files / name).string(), 128, 128);
    }
};

Library& show_library(int episodes) {
    // One library at a time: the other's is dropped first.
    static std::unique_ptr<Library> l;
    static int made = 0;
    if (!l || made != episodes) {
        l.reset();
        l = std::make_unique<Library>(one_big_show(episodes));
        made = episodes;
    }
    return *l;
}

Library& shows_library() {
    static Library l(std::string{many_shows});
    return l;
}

// Draws frame after frame, moving the scroll by `step` first; the pane alone or the window.
template <class Scroll>
void frames(benchmark::State& state, Library& l, bool pane_only, Scroll scroll) {
    auto& f = *l.f;
    desktop::WeakDesktop weak = f.view().downgrade();
    if (pane_only) {
        f.h().set_root([weak](ui::Window& w) {
            desktop::DesktopView v = weak.upgrade();
            const Desktop& d = v.read();
            desktop::views::RenderCx rc{w, weak, {}};
            return ui::div().size_full().flex_row().font_family(d.theme.ui_font).text_size(d.theme.text_base)
                .child(desktop::views::render_main_pane(d, rc));
        });
    } else {
        f.h().set_root([weak](ui::Window& w) { return desktop::views::render_root(weak, w); });
    }
    f.h().draw();
    std::size_t frame = 0;
    for (auto _ : state) {
        scroll(f.d(), frame++);
        f.h().window().refresh();
        f.h().draw();
        benchmark::DoNotOptimize(f.h().window().display_list().commands.data());
    }
    state.counters["paint_commands"] = static_cast<double>(f.h().window().display_list().commands.size());
}

void BM_ScrollEpisodeList(benchmark::State& state) {
    const int episodes = static_cast<int>(state.range(1));
    Library& l = show_library(episodes);
    l.f->update([&](Desktop& d, DesktopCx& cx) {
        desktop::show_view(d, View::Sources, std::string("s0"), cx);
        d.current_only = false;
        d.focus_pane = desktop::PaneFocus::List;
        desktop::rebuild_episode_list(d);
        for (auto& row : d.episode_list) row.artwork_path = l.art;
        d.artwork_paths.clear();
    });
    state.counters["rows"] = static_cast<double>(l.f->d().episode_list.size());
    if (l.f->d().episode_list.size() < static_cast<std::size_t>(episodes))
        state.SkipWithError("the show page does not list every episode");
    const std::size_t rows = static_cast<std::size_t>(episodes) * 9 / 10;
    frames(state, l, state.range(0) == 1, [rows](Desktop& d, std::size_t frame) {
        const float row = d.theme.episode_row_height;
        d.episode_list_scroll.set_offset(static_cast<float>(frame % rows) * row);
    });
}
// The larger library first, so that each library is made once.
BENCHMARK(BM_ScrollEpisodeList)
    ->ArgsProduct({{1, 0}, {100'000}})
    ->ArgsProduct({{1, 0}, {10'000}})
    ->ArgNames({"pane_only", "episodes"})
    ->Unit(benchmark::kMillisecond);

void BM_SourcesGrid(benchmark::State& state) {
    Library& l = shows_library();
    l.f->update([&](Desktop& d, DesktopCx& cx) {
        desktop::show_view(d, View::Sources, std::nullopt, cx);
        for (auto& s : d.subscriptions) s.artwork_path = l.art;
        d.sources_selection = 3;
        d.artwork_paths.clear();
    });
    state.counters["shows"] = static_cast<double>(l.f->d().subscriptions.size());
    if (l.f->d().subscriptions.size() < 2'000) state.SkipWithError("the library is not read");
    // One line of cards further per frame.
    frames(state, l, state.range(0) == 1, [](Desktop& d, std::size_t frame) {
        d.sources_scroll.scroll_to_item(frame % 400, ui::ScrollStrategy::Top);
    });
}
BENCHMARK(BM_SourcesGrid)->Arg(1)->Arg(0)->ArgName("pane_only")->Unit(benchmark::kMillisecond);

void BM_BrowseGrid(benchmark::State& state) {
    Library& l = shows_library();
    l.f->update([&](Desktop& d, DesktopCx& cx) {
        desktop::show_view(d, View::Browse, std::nullopt, cx);
        d.chart_loading = false;
        d.browse.chart_error.reset();
        d.browse.chart_entries.clear();
        for (int i = 0; i < 50; ++i) {
            directory::ChartShow s;
            s.name = "Chart show " + std::to_string(i);
            s.artist = "Network";
            s.feed_url = "https://charts.example/" + std::to_string(i);
            s.artwork_url = "https://art.example/" + std::to_string(i);
            d.artwork_preview_files[*s.artwork_url] = l.art;
            d.browse.chart_entries.push_back(std::move(s));
        }
    });
    frames(state, l, state.range(0) == 1, [](Desktop& d, std::size_t frame) {
        d.browse_selection = 19 + frame % 50;
    });
}
BENCHMARK(BM_BrowseGrid)->Arg(1)->Arg(0)->ArgName("pane_only")->Unit(benchmark::kMillisecond);

} // namespace
