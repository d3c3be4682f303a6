// The root view's operations on a library of 100,000 episodes, as the UI thread runs them: a key
// press that moves the selection, opens a show or switches the view (the operation, before the
// next frame), and one refreshed feed of 3,000 episodes applied as the poll applies it (stored
// by the worker before, taken up, redrawn).

#include "desktop/desktop_fixture.hpp"
#include "desktop/feed_results.hpp"
#include "desktop/jobs/feed_refresh.hpp"
#include "desktop/keys.hpp"
#include "desktop/selection.hpp"
#include "desktop/show_view.hpp"
#include "support/big_library.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <memory>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using desktop::View;
using commands::CommandId;

constexpr int refreshed_episodes = 3000;
const std::string refreshed_url = "https://cdn.example.com/big/feed.xml";

struct BigDesktop {
    std::unique_ptr<desktop::testing::DesktopFixture> f = std::make_unique<desktop::testing::DesktopFixture>();
    BigDesktop() {
        test_support::fill_big_library(f->library(), f->dir / "files");
        auto stored = store::store_feed(f->library(), refreshed_url, test_support::big_library_feed(900, refreshed_episodes));
        if (!stored) std::abort();
        f->start();
        // The lists of a library this large are read by a job: run it and apply its answer, as
        // the window does before a user can press a key.
        f->run_jobs();
        f->poll();
        if (f->d().library_loading || f->d().subscriptions.size() < 6) std::abort();
        f->discard_jobs();
    }
};

BigDesktop& big_desktop() {
    static BigDesktop desktop;
    return desktop;
}

// Times the operation alone, as the UI thread runs it in an update; the frame after it is drawn
// outside the timing (the window's own benchmark measures frames).
template <class F>
void timed_update(benchmark::State& state, desktop::testing::DesktopFixture& f, F&& op) {
    f.view().update(op);
    state.PauseTiming();
    f.h().settle();
    f.discard_jobs();
    state.ResumeTiming();
}

void key(benchmark::State& state, desktop::testing::DesktopFixture& f, const ui::Keystroke& k) {
    timed_update(state, f, [&](Desktop& d, DesktopCx& cx) { desktop::on_key_down(d, {k, false}, cx); });
}

// "j" and "k" in turn on a show page of 1,000 episodes, the list focused.
void BM_KeyMovesTheSelection(benchmark::State& state) {
    auto& b = big_desktop();
    auto& f = *b.f;
    f.update([](Desktop& d, DesktopCx& cx) {
        desktop::show_view(d, View::Sources, d.subscriptions.at(5).id, cx);
        d.current_only = false;
        desktop::rebuild_episode_list(d);
        d.focus_pane = desktop::PaneFocus::List;
    });
    f.h().window().focus(f.d().focus);
    const auto down = *ui::Keystroke::parse("j");
    const auto up = *ui::Keystroke::parse("k");
    bool forward = true;
    for (auto _ : state) {
        key(state, f, forward ? down : up);
        forward = !forward;
    }
    state.counters["listed"] = static_cast<double>(f.d().episode_list.size());
    f.discard_jobs();
}

// Opening one show page after another, as Enter on the Sources grid does.
void BM_OpenAShow(benchmark::State& state) {
    auto& b = big_desktop();
    auto& f = *b.f;
    std::size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.update([&](Desktop& d, DesktopCx&) {
            d.sources_selection = next++ % d.subscriptions.size();
            d.view = View::Sources;
            d.active_source.reset();
            d.focus_pane = desktop::PaneFocus::List;
        });
        state.ResumeTiming();
        timed_update(state, f, [](Desktop& d, DesktopCx& cx) { desktop::dispatch_command(d, CommandId::PlayOrOpen, cx); });
    }
    f.discard_jobs();
}

// The view keys 1 to 5 in turn.
void BM_SwitchViews(benchmark::State& state) {
    auto& b = big_desktop();
    auto& f = *b.f;
    static constexpr CommandId views[] = {CommandId::GoContinue, CommandId::GoQueue, CommandId::GoSaved, CommandId::GoSources,
                                          CommandId::GoBrowse};
    std::size_t next = 0;
    for (auto _ : state) {
        const CommandId c = views[next++ % std::size(views)];
        timed_update(state, f, [c](Desktop& d, DesktopCx& cx) { desktop::dispatch_command(d, c, cx); });
    }
    f.discard_jobs();
}

// One result of a feed refresh as the window thread applies it: the refresh worker has stored
// the show's 3,000 episodes again (one title changed each time) on its own connection, outside
// the timing; the window takes up the change (the lists read what the commit changed), rebuilds
// the lists and draws the frame. "apply_ms" is the result's step without the frame,
// "worker_store_ms" what the worker spent storing.
void BM_ApplyARefreshedFeedOf3000Episodes(benchmark::State& state) {
    auto& b = big_desktop();
    auto& f = *b.f;
    auto feed = test_support::big_library_feed(900, refreshed_episodes);
    auto worker_store = *Store::open(f.db_path);
    double worker_ms = 0, apply_ms = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        feed.episodes[round % refreshed_episodes].title = "Renamed " + std::to_string(round);
        ++round;
        const auto started = std::chrono::steady_clock::now();
        auto result = worker::store_fetched_feed(worker_store, f.db_path, refreshed_url, feed);
        worker_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        if (!result.outcome) state.SkipWithError(result.outcome.error().full().c_str());
        f.d().refresh_outstanding = 1;
        f.d().feeds_in_flight = {refreshed_url};
        state.ResumeTiming();
        // The redraw belongs to this figure.
        f.update([&](Desktop& d, DesktopCx& cx) {
            const auto applying = std::chrono::steady_clock::now();
            desktop::apply_feed_refresh_result(d, std::move(result), cx);
            desktop::take_up_refreshed_feeds(d, cx); // as the poll does after its results
            apply_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - applying).count();
        });
        state.PauseTiming();
        f.discard_jobs();
        state.ResumeTiming();
    }
    if (f.d().status.error) state.SkipWithError(f.d().status.error->c_str());
    state.counters["episodes"] = static_cast<double>(f.d().episodes.size());
    state.counters["worker_store_ms"] = round > 0 ? worker_ms / round : 0;
    state.counters["apply_ms"] = round > 0 ? apply_ms / round : 0;
}

BENCHMARK(BM_KeyMovesTheSelection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAShow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwitchViews)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyARefreshedFeedOf3000Episodes)->Unit(benchmark::kMillisecond);

} // namespace
