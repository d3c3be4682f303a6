// The play-position checkpoint that the audio worker writes every second while an episode plays,
// with sync on, in libraries whose merged state knows every episode: the time of one checkpoint
// and what it writes to the database and its write-ahead log.

#include "core/sync_client/outbox.hpp"
#include "core/store/playback.hpp"
#include "sync/state.hpp"

#include "support/sqlite_writes.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

using sync_model::EpisodeKey;
using sync_model::OpKind;
namespace state = sync_model::state;

constexpr int episodes_per_show = 100;
constexpr const char* device = "bench-device";

// A library of `episodes` played episodes in shows of 100, enrolled, whose merged state holds
// every show and every episode's played register, as after the played backfill was pushed and
// acknowledged: the outbox is empty.
struct PlayedLibrary {
    test_support::TempDir dir;
    Store store;

    explicit PlayedLibrary(int episodes) : store(*Store::open(dir / "library.sqlite")) {
        auto& db = store.db();
        state::State merged;
        auto record = [&](OpKind kind) {
            auto op = state::new_local_op(merged, device, std::move(kind));
            (void)state::apply_op(merged, op);
        };
        auto built = db::with_immediate(db, [&]() -> Result<void> {
            for (int show = 0; show * episodes_per_show < episodes; ++show) {
                const std::string feed = fmt::format("https://shows.example/{}.xml", show);
                TRY(db.execute("INSERT INTO subscriptions (id, feed_url, title, description, author, sync_id)"
                               " VALUES (?1, ?2, ?3, '', '', ?2)",
                               fmt::format("s{}", show), feed, fmt::format("Show {}", show)));
                record(OpKind::Subscribe{feed, fmt::format("Show {}", show)});
                for (int e = show * episodes_per_show; e < std::min(episodes, (show + 1) * episodes_per_show); ++e) {
                    const std::string guid = fmt::format("guid-{}", e);
                    TRY(db.execute("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url,"
                                   " played) VALUES (?1, ?2, ?3, 'T', 'https://shows.example/a.mp3', 1)",
                                   fmt::format("e{}", e), fmt::format("s{}", show), guid));
                    record(OpKind::SetPlayed{EpisodeKey{feed, guid}, true});
                }
            }
            TRY(outbox::meta_set(store, "device_id", device));
            TRY(outbox::meta_set(store, "cursor", "0"));
            TRY(outbox::store_state(store, merged));
            return {};
        });
        if (!built) throw std::runtime_error(built.error().full());
    }
};

PlayedLibrary& library(int episodes) {
    static std::map<int, std::unique_ptr<PlayedLibrary>> libraries;
    auto& slot = libraries[episodes];
    if (!slot) slot = std::make_unique<PlayedLibrary>(episodes);
    return *slot;
}

void report_writes(benchmark::State& bench, const test_support::SqliteWrites& before, std::int64_t checkpoints) {
    const auto after = test_support::sqlite_writes();
    const double n = static_cast<double>(checkpoints);
    bench.counters["db_bytes_per_checkpoint"] = static_cast<double>(after.database_bytes - before.database_bytes) / n;
    bench.counters["wal_bytes_per_checkpoint"] = static_cast<double>(after.wal_bytes - before.wal_bytes) / n;
    bench.counters["bytes_per_checkpoint"] = static_cast<double>(after.total() - before.total()) / n;
}

void BM_RecordCheckpoint(benchmark::State& bench) {
    test_support::count_sqlite_writes();
    auto& lib = library(static_cast<int>(bench.range(0)));
    std::int64_t position = 0;
    // The session's first checkpoint records its operation; the ones measured coalesce into it.
    if (!store::start_playback_session(lib.store, "e5", "session", position, 1.0)) bench.SkipWithError("checkpoint");
    const auto before = test_support::sqlite_writes();
    for (auto _ : bench) {
        position += 1000;
        if (!store::start_playback_session(lib.store, "e5", "session", position, 1.0)) {
            bench.SkipWithError("checkpoint");
        }
    }
    report_writes(bench, before, bench.iterations());
    bench.counters["state_text_bytes"] = static_cast<double>(outbox::meta_get(lib.store, "state")->value().size());
}
BENCHMARK(BM_RecordCheckpoint)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// What a second connection (the window's, the sync worker's) pays to read the state after each
// checkpoint of the audio worker: the kept state catches up on the one changed row.
void BM_ReadStateAfterACheckpointElsewhere(benchmark::State& bench) {
    auto& lib = library(static_cast<int>(bench.range(0)));
    Store reader = *Store::open(lib.dir / "library.sqlite");
    if (!outbox::shared_state(reader)) bench.SkipWithError("first read");
    std::int64_t position = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        position += 1000;
        if (!store::start_playback_session(lib.store, "e9", "elsewhere", position, 1.0)) bench.SkipWithError("checkpoint");
        bench.ResumeTiming();
        if (!outbox::shared_state(reader)) bench.SkipWithError("read");
    }
}
BENCHMARK(BM_ReadStateAfterACheckpointElsewhere)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The first read of a connection: the whole base text parsed, and the log applied on top.
void BM_FirstReadOfAConnection(benchmark::State& bench) {
    auto& lib = library(static_cast<int>(bench.range(0)));
    for (auto _ : bench) {
        bench.PauseTiming();
        auto reader = std::make_unique<Store>(*Store::open(lib.dir / "library.sqlite"));
        bench.ResumeTiming();
        if (!outbox::shared_state(*reader)) bench.SkipWithError("read");
        bench.PauseTiming();
        reader.reset();
        bench.ResumeTiming();
    }
}
BENCHMARK(BM_FirstReadOfAConnection)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The first edit on a connection (the window's, marking an episode played): cold it reads the
// whole state first; with a state a worker read and handed over (second argument 1), it only
// checks that nothing changed since. The worker's read is not timed.
void BM_FirstEditOfAConnection(benchmark::State& bench) {
    auto& lib = library(static_cast<int>(bench.range(0)));
    const bool handed = bench.range(1) != 0;
    bool played = false;
    for (auto _ : bench) {
        bench.PauseTiming();
        auto window = std::make_unique<Store>(*Store::open(lib.dir / "library.sqlite"));
        if (handed) {
            Store worker = *Store::open(lib.dir / "library.sqlite");
            auto kept = outbox::hand_over_state(worker);
            if (!kept) bench.SkipWithError("worker read");
            else outbox::take_up_state(*window, std::move(*kept));
        }
        played = !played;
        bench.ResumeTiming();
        if (!store::set_played(*window, "e3", played)) bench.SkipWithError("edit");
        bench.PauseTiming();
        window.reset();
        bench.ResumeTiming();
    }
}
BENCHMARK(BM_FirstEditOfAConnection)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond);

// An hour of listening: one checkpoint a second, 3,600 in all, in the larger library.
void BM_HourOfPlayback(benchmark::State& bench) {
    test_support::count_sqlite_writes();
    auto& lib = library(static_cast<int>(bench.range(0)));
    constexpr int seconds = 3600;
    std::uint64_t written = 0;
    int session = 0;
    for (auto _ : bench) {
        const std::string id = fmt::format("hour-{}", session++);
        const auto before = test_support::sqlite_writes();
        for (int s = 0; s < seconds; ++s) {
            if (!store::start_playback_session(lib.store, "e7", id, std::int64_t{s} * 1000, 1.0)) {
                bench.SkipWithError("checkpoint");
                break;
            }
        }
        written += test_support::sqlite_writes().total() - before.total();
    }
    bench.counters["mb_written_per_hour"] = static_cast<double>(written) / 1e6 / static_cast<double>(bench.iterations());
}
BENCHMARK(BM_HourOfPlayback)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
