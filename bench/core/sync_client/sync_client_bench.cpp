// A first sync pass that pulls 10,000 operations into an empty library, and the cost of one
// play-position checkpoint in a library of 10,000 episodes whose merged state knows them all.

#include "core/store/playback.hpp"
#include "core/sync_client/outbox.hpp"
#include "core/sync_client/sync_client.hpp"
#include "sync/state.hpp"

#include "support/sync_server.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

using sync_model::EpisodeKey;
using sync_model::Op;
using sync_model::OpKind;
namespace state = sync_model::state;

constexpr int episode_count = 10000;

sync_client::FileTokenStore plain_tokens() {
    return sync_client::FileTokenStore([](bool) { return std::optional<std::array<std::uint8_t, 32>>(); });
}

// 100 shows with 99 played episodes each and their subscriptions: 10,000 operations of one device.
std::vector<Op> other_device_log() {
    state::State st;
    std::vector<Op> ops;
    auto add = [&](OpKind kind) {
        Op op = state::new_local_op(st, "other", std::move(kind));
        (void)state::apply_op(st, op);
        ops.push_back(std::move(op));
    };
    for (int show = 0; show < 100; ++show) {
        const std::string id = fmt::format("https://shows.example/{}.xml", show);
        add(OpKind::Subscribe{id, fmt::format("Show {}", show)});
        for (int e = 0; e < 99; ++e) add(OpKind::SetPlayed{EpisodeKey{id, fmt::format("guid-{}", e)}, true});
    }
    return ops;
}

void BM_FirstPassPulls10000Ops(benchmark::State& bench) {
    test_support::SyncServer server;
    server.seed_log(server.default_library(), other_device_log());
    auto tokens = plain_tokens();
    for (auto _ : bench) {
        bench.PauseTiming();
        test_support::TempDir dir;
        const auto path = dir / "library.sqlite";
        auto store = *Store::open(path);
        auto code = server.issue_code(server.default_library());
        if (!sync_client::sign_in(store, server.url(), code, tokens, path, "bench")) bench.SkipWithError("sign-in");
        bench.ResumeTiming();
        auto report = outbox::sync_pass(store, tokens, path);
        if (report.failure || report.pulled < 10000) bench.SkipWithError("pass failed");
        bench.PauseTiming();
        bench.counters["pulled"] = static_cast<double>(report.pulled);
        bench.ResumeTiming();
    }
}
BENCHMARK(BM_FirstPassPulls10000Ops)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RecordCheckpointIn10000EpisodeLibrary(benchmark::State& bench) {
    test_support::TempDir dir;
    auto store = *Store::open(dir / "library.sqlite");
    auto& db = store.db();
    (void)db.exec("INSERT INTO subscriptions (id, feed_url, title, description, author, sync_id)"
                  " VALUES ('s', 'https://shows.example/f.xml', 'Show', '', '', 'https://shows.example/f.xml')");
    (void)db::with_immediate(db, [&]() -> Result<void> {
        for (int i = 0; i < episode_count; ++i) {
            TRY(db.execute("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, played)"
                           " VALUES (?1, 's', ?2, 'T', 'https://shows.example/a.mp3', 1)",
                           fmt::format("e{}", i), fmt::format("guid-{}", i)));
        }
        return {};
    });
    (void)outbox::meta_set(store, "device_id", "bench-device");
    // The played backfill, page by page, until the merged state knows every episode.
    auto tokens = plain_tokens();
    while (*outbox::played_backfill_pending(store)) (void)outbox::sync_pass(store, tokens, dir / "library.sqlite");
    std::int64_t position = 0;
    for (auto _ : bench) {
        position += 1000;
        if (!store::start_playback_session(store, "e5", "session", position, 1.0)) bench.SkipWithError("checkpoint");
    }
    bench.counters["state_bytes"] = static_cast<double>(outbox::meta_get(store, "state")->value().size());
}
BENCHMARK(BM_RecordCheckpointIn10000EpisodeLibrary)->Unit(benchmark::kMillisecond);

} // namespace
