// The sidebar of a library of 2,000 shows in both groups: one frame of it (render, layout and
// paint into the display list, real text) at the top of the list, scrolled to its middle, and
// with the open show's row being brought into view; and the groups alone, which the keys and
// the scrolling compute again on every press.

#include "desktop/library/sidebar.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/views/sidebar.hpp"
#include "desktop/desktop_fixture.hpp"
#include "ui/qt/offscreen.hpp"
#include "ui/testing/harness.hpp"

#include <benchmark/benchmark.h>

#include <memory>

using desktop::Desktop;
using desktop::DesktopCx;

namespace {

// 2,000 shows; every third is caught up, every tenth pinned; 10 episodes each.
constexpr const char* seed = R"sql(
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999)
    INSERT INTO subscriptions (id, feed_url, title, description, author)
    SELECT 's' || i, 'https://feeds.example/' || i, 'Show number ' || i || ' with a title that runs past the row', '', '' FROM n;
    INSERT INTO subscription_settings (subscription_id, pinned) SELECT id, 1 FROM subscriptions WHERE CAST(substr(id, 2) AS INTEGER) % 10 = 0;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19999)
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, published_at, show_notes, summary, played, current)
    SELECT 'e' || i, 's' || (i % 2000), 'p' || i, 'Episode ' || i, 'https://cdn.example/' || i || '.mp3',
           printf('2024-%02d-%02dT00:00:00+00:00', 1 + i % 12, 1 + i % 28), '', '', (i % 2000) % 3 = 0, 1 FROM n;
)sql";

struct Library {
    std::unique_ptr<desktop::testing::DesktopFixture> f;
    std::unique_ptr<ui::testing::Harness> h;
    Library() {
        ui::qt::ensure_gui_application("offscreen");
        f = std::make_unique<desktop::testing::DesktopFixture>();
        f->exec(seed);
        f->start();
        f->run_jobs(); // a library this large is first read on a worker
        f->poll();
        // The sidebar alone, 224 wide and as tall as a window, in a window of its own.
        h = std::make_unique<ui::testing::Harness>(ui::Size{224, 800}, ui::qt::real_text_shaper());
        desktop::WeakDesktop root = f->view().downgrade();
        h->set_root([this, root](ui::Window& w) {
            return desktop::views::render_sidebar(f->d(), desktop::views::RenderCx{w, root, {}});
        });
        h->draw();
    }
};

Library& library() {
    static Library l;
    return l;
}

void frame(benchmark::State& state, const std::function<void(Desktop&)>& setup) {
    auto& l = library();
    l.f->d().sidebar_scroll.set_offset({0, 0});
    setup(l.f->d());
    l.h->draw();
    for (auto _ : state) {
        l.h->window().refresh();
        l.h->draw();
        benchmark::DoNotOptimize(l.h->window().display_list().commands.data());
    }
    if (l.f->d().subscriptions.size() != 2000) state.SkipWithError("the library's shows are not read");
    state.counters["shows"] = static_cast<double>(l.f->d().subscriptions.size());
}

void BM_SidebarFrameTop(benchmark::State& state) {
    frame(state, [](Desktop&) {});
}
BENCHMARK(BM_SidebarFrameTop)->Unit(benchmark::kMillisecond);

void BM_SidebarFrameMiddle(benchmark::State& state) {
    frame(state, [](Desktop& d) { d.sidebar_scroll.set_offset({0, 28.0f * 1000}); });
}
BENCHMARK(BM_SidebarFrameMiddle)->Unit(benchmark::kMillisecond);

void BM_SidebarFrameScrollingToShow(benchmark::State& state) {
    auto& l = library();
    l.f->d().active_source = "s1001";
    l.f->d().view = desktop::View::Sources;
    for (auto _ : state) {
        l.f->d().sidebar_scroll.set_offset({0, 0});
        desktop::scroll_sidebar_to_show(l.f->d());
        desktop::views::settle_sidebar_scroll(l.f->d());
        l.h->window().refresh();
        l.h->draw();
    }
}
BENCHMARK(BM_SidebarFrameScrollingToShow)->Unit(benchmark::kMillisecond);

void BM_SidebarShowPositions(benchmark::State& state) {
    auto& d = library().f->d();
    for (auto _ : state) benchmark::DoNotOptimize(desktop::sidebar_show_positions(d).size());
}
BENCHMARK(BM_SidebarShowPositions)->Unit(benchmark::kMicrosecond);

} // namespace
