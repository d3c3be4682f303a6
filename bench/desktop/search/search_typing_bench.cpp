// Typing in the search box of a library of 100,000 episodes: what one keystroke costs on the UI
// thread (the search state, the rows, the worker started), set beside the library search that
// the worker then runs, which the UI thread never waits for.

#include "core/services/library_search.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/search/search.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "support/big_library.hpp"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct BigDesktop {
    std::unique_ptr<desktop::testing::DesktopFixture> f = std::make_unique<desktop::testing::DesktopFixture>();
    BigDesktop() {
        test_support::fill_big_library(f->library(), f->dir / "files");
        f->run_library_searches = false; // kept, never run: the UI thread's part alone
        f->start();
        f->run_jobs(); // the large library's first read
        f->poll();
        f->discard_jobs();
    }
};

BigDesktop& big_desktop() {
    static BigDesktop desktop;
    return desktop;
}

// A common word, so that every episode is a candidate.
void BM_SearchBoxKeystroke(benchmark::State& state) {
    auto& f = *big_desktop().f;
    // Every run starts on the shorter query, whatever the run before ended on: an edit that
    // leaves the query as it was keeps the search and starts none.
    text_input::set_text(f.d().search_input, "conversatio");
    f.h().settle();
    f.discard_jobs();
    bool longer = false;
    std::size_t jobs = 0;
    for (auto _ : state) {
        longer = !longer;
        // The edit, its handler and the frame after it.
        text_input::set_text(f.d().search_input, longer ? "conversation" : "conversatio");
        f.h().settle();
        state.PauseTiming();
        jobs += f.pending_jobs();
        f.discard_jobs();
        state.ResumeTiming();
    }
    if (!f.d().search || jobs < state.iterations()) state.SkipWithError("a keystroke started no library search");
    state.counters["episodes"] = static_cast<double>(f.d().episodes.size());
}
BENCHMARK(BM_SearchBoxKeystroke)->Unit(benchmark::kMillisecond);

// The search the worker runs for that keystroke, on a connection of its own.
void BM_LibrarySearchOnTheWorker(benchmark::State& state) {
    auto& f = *big_desktop().f;
    Store store = *Store::open(f.db_path);
    for (auto _ : state) {
        auto hits = library_search::search_episodes(store, "conversation", desktop::search_hit_limit);
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_LibrarySearchOnTheWorker)->Unit(benchmark::kMillisecond);

} // namespace
