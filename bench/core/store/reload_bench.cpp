// The reads of a library reload on a library of 100,000 episodes, in the order the desktop makes
// them after every change, and the whole-library episode list alone.

#include "support/big_library.hpp"

#include "base/file_io.hpp"
#include "core/store/cleanup.hpp"
#include "core/sync_client/device_token.hpp"
#include "core/downloads/records.hpp"
#include "core/services/queue.hpp"
#include "core/store/episodes.hpp"
#include "core/store/library_lists.hpp"
#include "core/store/settings.hpp"
#include "core/sync_client/sync_client.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <malloc.h>
#include <map>

namespace {

// Opens one large library on first use and times reads against it, both as a full reload and one
// by one. A reload fills a result struct that can be kept between calls, so a benchmark chooses
// between a repeated reload and a first one by keeping or replacing that struct. The edit
// benchmarks change the shared library while the clock is stopped, and the results are compared
// with the sizes the library is expected to have.
test_support::BigLibrary& library() {
    static test_support::BigLibrary lib;
    return lib;
}

// Everything one reload produces. The lists object is refreshed in place and then passed to later
// reads, so it has to outlive a single reload for the repeated case to be measured.
struct Reloaded {
    store::LibraryLists lists;
    std::vector<store::SubscriptionSummary> subscriptions;
    std::vector<std::string> queue;
    std::vector<std::string> saved;
    store::LibraryCounts counts;
    std::optional<sync_client::SyncStatus> sync;
    std::map<std::string, downloads::DownloadRecord> downloads;
    std::map<std::string, std::uint64_t> ready_sizes;
    std::map<std::string, std::string> failures;
    std::optional<store::SubscriptionSettings> open_show;
    std::vector<store::EpisodeRow> in_progress;
};

// Time spent in each group of reads, summed over the iterations.
struct Steps {
    // The map is reported in key order, which is why step names start with a digit; a step named
    // "10_" would sort before "2_".
    std::map<std::string, double> seconds;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    // Charges the time since the previous mark to this step, so each mark must directly follow the
    // reads it names.
    void mark(const char* step) {
        const auto now = std::chrono::steady_clock::now();
        seconds[step] += std::chrono::duration<double>(now - last).count();
        last = now;
    }
};

// Runs the reads in order and returns the first error passed up by TRY, leaving the fields after
// it as they were. Without steps the marks do nothing.
Result<void> reload(Store& s, const std::filesystem::path& db_path, Reloaded& out, Steps* steps = nullptr) {
    auto mark = [&](const char* step) {
        if (steps) steps->mark(step);
    };
    // Restarts the clock, so that the edit made between two reloads is not charged to the first
    // step.
    if (steps) steps->last = std::chrono::steady_clock::now();
    // Must come first: the subscriptions, the counts and the in-progress list below are all taken
    // from these refreshed lists.
    TRY(out.lists.refresh(s));
    mark("1_episodes");
    out.subscriptions = TRY(store::subscriptions(s, store::SubscriptionOrder::ByActivity, out.lists));
    mark("2_subscriptions");
    out.queue = TRY(queue::episode_ids(s));
    out.saved = TRY(store::saved_episode_ids(s));
    out.counts = TRY(store::library_counts(s, out.lists));
    mark("3_queue_saved_counts");
    benchmark::DoNotOptimize(TRY(store::playback_speed(s)));
    benchmark::DoNotOptimize(TRY(store::media_key_policy(s)));
    benchmark::DoNotOptimize(TRY(store::next_episode_mode(s)));
    benchmark::DoNotOptimize(TRY(store::directory_country(s)));
    benchmark::DoNotOptimize(TRY(store::live_search_enabled(s)));
    (void)store::turn_off_pause_shortening(s);
    benchmark::DoNotOptimize(TRY(store::global_audio_filter_defaults(s)));
    mark("4_settings");
    // A failed status does not end the reload; the value from the previous reload then stays.
    if (auto status = sync_client::status(s, sync_client::file_token_store(), db_path)) out.sync = std::move(*status);
    mark("5_sync_status");
    // Both maps are emptied first, or downloads removed since the last reload would remain in
    // them.
    out.downloads.clear();
    out.ready_sizes.clear();
    for (auto& record : TRY(downloads::all_downloads(s))) {
        if (record.status == downloads::DownloadStatus::Ready && record.local_path) {
            // A ready download whose file size cannot be read gets no entry here, though its
            // record is still kept below.
            if (auto size = base::file_io::regular_file_size(*record.local_path)) out.ready_sizes[record.episode_id] = *size;
        }
        // The key is copied out first because the record that holds it is moved in the same call.
        std::string id = record.episode_id;
        out.downloads.insert_or_assign(std::move(id), std::move(record));
    }
    mark("6_downloads");
    out.failures.clear();
    for (const auto& show : out.subscriptions) {
        auto state = store::feed_refresh_state(s, show.id);
        // Three conditions: the lookup succeeded, a state exists, and it carries an error. A
        // failed lookup is passed over like a show without failures.
        if (state && *state && (*state)->error) out.failures[show.id] = *(*state)->error;
    }
    // Stands for the show open on screen. It needs at least one subscription, as front() on an
    // empty vector is undefined.
    out.open_show = TRY(store::subscription_settings(s, out.subscriptions.front().id));
    mark("7_failures_show_settings");
    out.in_progress = TRY(out.lists.in_progress(200));
    mark("8_in_progress");
    return {};
}

// Guards against timing a reload that read too little. The numbers depend on how the shared
// library is filled, and the 200 in progress also on the limit given in reload, so they must
// change together.
void check(benchmark::State& state, const Reloaded& r) {
    if (r.lists.episodes().size() != 100'000 || r.subscriptions.size() != 100 || r.in_progress.size() != 200 ||
        r.ready_sizes.size() != 200 || r.failures.size() != 5) {
        state.SkipWithError(fmt::format("the reload read {} episodes, {} shows, {} in progress, {} ready files, {} failures",
                                        r.lists.episodes().size(), r.subscriptions.size(), r.in_progress.size(),
                                        r.ready_sizes.size(), r.failures.size())
                                .c_str());
    }
}

// After a change, as after every edit: one episode's played flag flips between reloads.
void BM_ReloadAfterEdit100k(benchmark::State& state) {
    auto& lib = library();
    Reloaded r;
    const std::string episode = *lib.s.db().query_one<std::string>("SELECT id FROM episodes WHERE rowid = 12345");
    bool played = false;
    if (!reload(lib.s, lib.db_path, r)) std::abort(); // the first one reads everything
    Steps steps;
    for (auto _ : state) {
        state.PauseTiming();
        // Flipping the value makes every update a real change instead of writing the same flag
        // again.
        played = !played;
        if (!lib.s.db().execute("UPDATE episodes SET played = ?2 WHERE id = ?1", episode, played)) std::abort();
        state.ResumeTiming();
        if (auto done = reload(lib.s, lib.db_path, r, &steps); !done) {
            state.SkipWithError(done.error().full().c_str());
            break;
        }
    }
    check(state, r);
    for (const auto& [step, seconds] : steps.seconds) {
        // Total seconds become milliseconds per reload: 0.5 s over 10 iterations is shown as 50.
        state.counters[step] = benchmark::Counter(seconds * 1000.0, benchmark::Counter::kAvgIterations);
    }
}
BENCHMARK(BM_ReloadAfterEdit100k)->Unit(benchmark::kMillisecond);

// The lists alone after the same edit.
void BM_RefreshListsAfterEdit100k(benchmark::State& state) {
    auto& lib = library();
    store::LibraryLists lists;
    // The first full read happens before the loop, so only refreshes after an edit are timed.
    if (!lists.refresh(lib.s)) std::abort();
    const std::string episode = *lib.s.db().query_one<std::string>("SELECT id FROM episodes WHERE rowid = 12345");
    bool played = false;
    for (auto _ : state) {
        state.PauseTiming();
        played = !played;
        if (!lib.s.db().execute("UPDATE episodes SET played = ?2 WHERE id = ?1", episode, played)) std::abort();
        state.ResumeTiming();
        if (auto done = lists.refresh(lib.s); !done) {
            state.SkipWithError(done.error().full().c_str());
            break;
        }
    }
}
BENCHMARK(BM_RefreshListsAfterEdit100k)->Unit(benchmark::kMillisecond);

// The first reload of a session, which reads every episode.
void BM_FirstReload100k(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state) {
        // A new object each pass leaves nothing to reuse from the one before.
        Reloaded r;
        if (auto done = reload(lib.s, lib.db_path, r); !done) {
            state.SkipWithError(done.error().full().c_str());
            break;
        }
        check(state, r);
        state.PauseTiming();
        // Frees the rows while the clock is stopped; otherwise the end of the loop body would
        // release them inside the timing.
        r = Reloaded();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstReload100k)->Unit(benchmark::kMillisecond);

// The list alone, with the memory its rows hold (what the allocator has handed out while the
// list lives, beyond what it had before).
std::size_t heap_in_use() {
    const auto info = mallinfo2();
    // Large blocks are mapped separately by the allocator and counted in hblkhd, so uordblks alone
    // could miss the array of a long list.
    return info.uordblks + info.hblkhd;
}

void BM_AllEpisodes100k(benchmark::State& state) {
    auto& lib = library();
    std::size_t rows = 0, bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t before = heap_in_use();
        state.ResumeTiming();
        auto list = store::all_episodes(lib.s);
        if (!list) {
            state.SkipWithError(list.error().full().c_str());
            break;
        }
        rows = list->size();
        state.PauseTiming();
        bytes = heap_in_use() - before;
        // Drops the list before the next pass takes its starting figure, which would otherwise
        // include these rows.
        list = Result<std::vector<store::EpisodeRow>>();
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["heap_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_AllEpisodes100k)->Unit(benchmark::kMillisecond);

// The two other reads of the reload that look at every episode.
void BM_SubscriptionsByActivity100k(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state) {
        // Called without the refreshed lists that reload passes, so this measures the read
        // standing on its own.
        auto list = store::subscriptions(lib.s, store::SubscriptionOrder::ByActivity);
        if (!list || list->size() != 100) state.SkipWithError("subscriptions failed");
    }
}
BENCHMARK(BM_SubscriptionsByActivity100k)->Unit(benchmark::kMillisecond);

void BM_LibraryCounts100k(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state) {
        auto counts = store::library_counts(lib.s);
        if (!counts || counts->episodes != 100'000) state.SkipWithError("counts failed");
    }
}
BENCHMARK(BM_LibraryCounts100k)->Unit(benchmark::kMillisecond);

void BM_ContinueList100k(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state) {
        auto list = store::in_progress_episodes(lib.s, 200);
        if (!list || list->size() != 200) state.SkipWithError("continue list failed");
    }
}
BENCHMARK(BM_ContinueList100k)->Unit(benchmark::kMillisecond);

} // namespace
