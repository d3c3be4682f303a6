// The reads of a library reload on a library of 100,000 episodes, in the order the desktop makes
// them after every change, and the whole-library episode list alone.

#include "big_library.hpp"

#include "base/file_io.hpp"
#include "core/store/cleanup.hpp"
#include "core/sync_client/device_token.hpp"
#include "core/downloads/records.hpp"
#include "core/store/episodes.hpp"
#include "core/services/queue.hpp"
#include "core/store/settings.hpp"
#include "core/sync_client/sync_client.hpp"

#include <benchmark/benchmark.h>
#include <map>

namespace {

bench_support::BigLibrary& library() {
    static bench_support::BigLibrary lib;
    return lib;
}

struct Reloaded {
    std::vector<store::SubscriptionSummary> subscriptions;
    std::vector<store::EpisodeRow> episodes;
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

Result<void> reload(Store& s, const std::filesystem::path& db_path, Reloaded& out) {
    out.subscriptions = TRY(store::subscriptions(s, store::SubscriptionOrder::ByActivity));
    out.episodes = TRY(store::all_episodes(s));
    out.queue = TRY(queue::episode_ids(s));
    out.saved.clear();
    for (auto& saved : TRY(store::saved_episodes(s))) out.saved.push_back(std::move(saved.episode.id));
    out.counts = TRY(store::library_counts(s));
    benchmark::DoNotOptimize(TRY(store::playback_speed(s)));
    benchmark::DoNotOptimize(TRY(store::media_key_policy(s)));
    benchmark::DoNotOptimize(TRY(store::next_episode_mode(s)));
    benchmark::DoNotOptimize(TRY(store::directory_country(s)));
    benchmark::DoNotOptimize(TRY(store::live_search_enabled(s)));
    (void)store::turn_off_pause_shortening(s);
    benchmark::DoNotOptimize(TRY(store::global_audio_filter_defaults(s)));
    if (auto status = sync_client::status(s, sync_client::file_token_store(), db_path)) out.sync = std::move(*status);
    out.downloads.clear();
    out.ready_sizes.clear();
    for (auto& record : TRY(downloads::all_downloads(s))) {
        if (record.status == downloads::DownloadStatus::Ready && record.local_path) {
            if (auto size = base::file_io::regular_file_size(*record.local_path)) out.ready_sizes[record.episode_id] = *size;
        }
        std::string id = record.episode_id;
        out.downloads.insert_or_assign(std::move(id), std::move(record));
    }
    out.failures.clear();
    for (const auto& show : out.subscriptions) {
        auto state = store::feed_refresh_state(s, show.id);
        if (state && *state && (*state)->error) out.failures[show.id] = *(*state)->error;
    }
    out.open_show = TRY(store::subscription_settings(s, out.subscriptions.front().id));
    out.in_progress = TRY(store::in_progress_episodes(s, 200));
    return {};
}

void check(benchmark::State& state, const Reloaded& r) {
    if (r.episodes.size() != 100'000 || r.subscriptions.size() != 100 || r.in_progress.size() != 200 ||
        r.ready_sizes.size() != 200 || r.failures.size() != 5) {
        state.SkipWithError(fmt::format("the reload read {} episodes, {} shows, {} in progress, {} ready files, {} failures",
                                        r.episodes.size(), r.subscriptions.size(), r.in_progress.size(),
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
    for (auto _ : state) {
        state.PauseTiming();
        played = !played;
        if (!lib.s.db().execute("UPDATE episodes SET played = ?2 WHERE id = ?1", episode, played)) std::abort();
        state.ResumeTiming();
        if (auto done = reload(lib.s, lib.db_path, r); !done) {
            state.SkipWithError(done.error().full().c_str());
            break;
        }
    }
    check(state, r);
}
BENCHMARK(BM_ReloadAfterEdit100k)->Unit(benchmark::kMillisecond);

// The list alone, with the memory its rows take.
void BM_AllEpisodes100k(benchmark::State& state) {
    auto& lib = library();
    std::size_t rows = 0, bytes = 0, notes_bytes = 0;
    for (auto _ : state) {
        auto list = store::all_episodes(lib.s);
        if (!list) {
            state.SkipWithError(list.error().full().c_str());
            break;
        }
        rows = list->size();
        state.PauseTiming();
        bytes = rows * sizeof(store::EpisodeRow);
        notes_bytes = 0;
        for (const auto& e : *list) {
            std::size_t heap = e.id.capacity() + e.subscription_id.capacity() + e.show_title.capacity() +
                               e.title.capacity() + e.enclosure_url.capacity() + e.summary.capacity() +
                               (e.published_at ? e.published_at->capacity() : 0) +
                               (e.artwork_path ? e.artwork_path->native().capacity() : 0);
            notes_bytes += e.show_notes.capacity();
            bytes += heap + e.show_notes.capacity();
        }
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    state.counters["notes_MiB"] = static_cast<double>(notes_bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_AllEpisodes100k)->Unit(benchmark::kMillisecond);

// The two other reads of the reload that look at every episode.
void BM_SubscriptionsByActivity100k(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state) {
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
