// The root view's library reload on a library of 100,000 episodes, as it runs on the UI thread
// after every edit, worker result and pause of the player: the reads, the failure notices, the open show's settings
// and the rebuilt episode list of the current view.

#include "core/store/playback.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/frame/reload.hpp"
#include "support/big_library.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

namespace {

struct BigDesktop {
    std::unique_ptr<desktop::testing::DesktopFixture> f = std::make_unique<desktop::testing::DesktopFixture>();
    std::optional<Store> worker; // writes as a worker thread does, on a connection of its own
    BigDesktop() {
        test_support::fill_big_library(f->library(), f->dir / "files");
        f->start();
        // The lists of a library this large are read by a job: run it and apply its answer.
        f->run_jobs();
        f->poll();
        if (f->d().library_loading || f->d().episodes.empty()) std::abort();
        worker.emplace(*Store::open(f->db_path));
    }
};

BigDesktop& big_desktop() {
    static BigDesktop desktop;
    return desktop;
}

// Between two reloads one episode's played flag flips (an edit), or the player saves its place in
// it on a connection of its own (what a pause reads); the view is one a user often has open.
void reload_after(benchmark::State& state, desktop::View view, bool saved_place) {
    auto& b = big_desktop();
    auto& d = b.f->d();
    d.view = view;
    d.active_source = d.subscriptions.at(3).id;
    auto& db = b.worker->db();
    const std::string episode = *db.query_one<std::string>("SELECT id FROM episodes WHERE rowid = 12345");
    bool played = false;
    std::int64_t place = 0;
    if (!desktop::reload_library(d)) std::abort();
    for (auto _ : state) {
        state.PauseTiming();
        played = !played;
        place += 1000;
        const bool changed = saved_place ? store::start_playback_session(*b.worker, episode, "bench", place, 1.0).has_value()
                                         : db.execute("UPDATE episodes SET played = ?2 WHERE id = ?1", episode, played).has_value();
        if (!changed) std::abort();
        state.ResumeTiming();
        if (auto done = desktop::reload_library(d); !done) {
            state.SkipWithError(done.error().full().c_str());
            break;
        }
    }
    state.counters["episodes"] = static_cast<double>(d.episodes.size());
    state.counters["listed"] = static_cast<double>(d.episode_list.size());
}

void BM_DesktopReloadAfterEditContinue(benchmark::State& state) { reload_after(state, desktop::View::Continue, false); }
void BM_DesktopReloadAfterEditShowPage(benchmark::State& state) { reload_after(state, desktop::View::Sources, false); }
void BM_DesktopReloadAfterEditQueue(benchmark::State& state) { reload_after(state, desktop::View::Queue, false); }
void BM_DesktopReloadAfterSavedPlaceContinue(benchmark::State& state) { reload_after(state, desktop::View::Continue, true); }
BENCHMARK(BM_DesktopReloadAfterEditContinue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DesktopReloadAfterEditShowPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DesktopReloadAfterEditQueue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DesktopReloadAfterSavedPlaceContinue)->Unit(benchmark::kMillisecond);

} // namespace
