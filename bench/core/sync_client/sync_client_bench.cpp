// A first sync pass that pulls 10,000 operations into an empty library, and local writes of a
// synced library, each of which mirrors what its operation touched back into the tables (a
// queue change rebuilds the queue's rows from the replicated queue). The play-position
// checkpoint has its own benchmark (checkpoint_bench).

#include "core/services/queue.hpp"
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

sync_client::FileTokenStore plain_tokens() {
    // The callback ignores its argument and always returns an empty optional, so it never supplies
    // a key and no key store has to answer during a timed pass.
    return sync_client::FileTokenStore([](bool) { return std::optional<std::array<std::uint8_t, 32>>(); });
}

// 100 shows with 99 played episodes each and their subscriptions: 10,000 operations of one device.
std::vector<Op> other_device_log() {
    // Stands in for the other device's own state. Each operation is made from it and then applied
    // to it, so the next one builds on all those before.
    state::State st;
    std::vector<Op> ops;
    auto add = [&](OpKind kind) {
        Op op = state::new_local_op(st, "other", std::move(kind));
        (void)state::apply_op(st, op);
        // Moved only after apply_op has read it; the other way round, the state would be given a
        // moved-from operation.
        ops.push_back(std::move(op));
    };
    for (int show = 0; show < 100; ++show) {
        const std::string id = fmt::format("https://shows.example/{}.xml", show);
        add(OpKind::Subscribe{id, fmt::format("Show {}", show)});
        // The feed URL that was subscribed to is also the show part of each episode's key. Each
        // show gives 1 + 99 operations, and 100 shows give 10,000.
        for (int e = 0; e < 99; ++e) add(OpKind::SetPlayed{EpisodeKey{id, fmt::format("guid-{}", e)}, true});
    }
    return ops;
}

void BM_FirstPassPulls10000Ops(benchmark::State& bench) {
    test_support::SyncServer server;
    // The log is seeded once and serves every iteration; what starts afresh each time is the
    // library that pulls it.
    server.seed_log(server.default_library(), other_device_log());
    auto tokens = plain_tokens();
    for (auto _ : bench) {
        bench.PauseTiming();
        // A new folder for each iteration keeps the library empty. On a reused one, a later pass
        // would find operations it already has and fail the count below.
        test_support::TempDir dir;
        const auto path = dir / "library.sqlite";
        auto store = *Store::open(path);
        auto code = server.issue_code(server.default_library());
        if (!sync_client::sign_in(store, server.url(), code, tokens, path, "bench")) bench.SkipWithError("sign-in");
        bench.ResumeTiming();
        auto report = outbox::sync_pass(store, tokens, path);
        // A pass that pulls less than the whole log is an error, so a partial pull cannot show up
        // as a fast time.
        if (report.failure || report.pulled < 10000) bench.SkipWithError("pass failed");
        bench.PauseTiming();
        bench.counters["pulled"] = static_cast<double>(report.pulled);
        bench.ResumeTiming();
    }
}
BENCHMARK(BM_FirstPassPulls10000Ops)->Unit(benchmark::kMillisecond)->Iterations(3);

// An enrolled library of 1,000 episodes in 10 shows, the first `queued` of them in the queue.
struct QueuedLibrary {
    test_support::TempDir dir;
    // Must stay declared after `dir`: its initialiser uses the folder, and reverse destruction
    // closes the database before the folder goes.
    Store store = *Store::open(dir / "library.sqlite");

    explicit QueuedLibrary(int queued) {
        auto& db = store.db();
        auto built = db::with_immediate(db, [&]() -> Result<void> {
            TRY(outbox::meta_set(store, "device_id", "bench-device"));
            for (int show = 0; show < 10; ++show) {
                const std::string feed = fmt::format("https://shows.example/{}.xml", show);
                // ?2 fills both feed_url and sync_id, so the row carries the same URL as the
                // Subscribe operation recorded for it.
                TRY(db.execute("INSERT INTO subscriptions (id, feed_url, title, description, author, sync_id)"
                               " VALUES (?1, ?2, 'Show', '', '', ?2)",
                               fmt::format("s{}", show), feed));
                TRY(outbox::record_local_op(store, OpKind::Subscribe{feed, "Show"}));
                // Episode numbers run on across shows: show 5 holds e500 to e599. The episodes are
                // plain rows, with no operation recorded for them.
                for (int e = show * 100; e < (show + 1) * 100; ++e) {
                    TRY(db.execute("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url)"
                                   " VALUES (?1, ?2, ?3, 'T', 'https://shows.example/a.mp3')",
                                   fmt::format("e{}", e), fmt::format("s{}", show), fmt::format("guid-{}", e)));
                }
            }
            return {};
        });
        if (!built) throw std::runtime_error(built.error().full());
        for (int e = 0; e < queued; ++e) {
            if (!queue::add(store, fmt::format("e{}", e))) throw std::runtime_error("queue add");
        }
    }
};

void BM_QueueMoveToTheFront(benchmark::State& bench) {
    QueuedLibrary lib(static_cast<int>(bench.range(0)));
    const std::string last = fmt::format("e{}", bench.range(0) - 1);
    for (auto _ : bench) {
        if (!queue::move_entry(lib.store, last, 0)) bench.SkipWithError("move");
        // Moves the entry back, so the next iteration again has a real move to make. With 20
        // queued, e19 goes to 0 and then to 20.
        if (!queue::move_entry(lib.store, last, static_cast<std::size_t>(bench.range(0)))) bench.SkipWithError("move");
    }
    // Each iteration makes two moves: the rate counts single moves, the time covers the pair.
    bench.SetItemsProcessed(bench.iterations() * 2);
}
BENCHMARK(BM_QueueMoveToTheFront)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_MarkPlayedAndUnplayed(benchmark::State& bench) {
    // Only e0 to e19 are queued, so e500, marked below, is an episode outside the queue.
    QueuedLibrary lib(20);
    for (auto _ : bench) {
        if (!store::set_played(lib.store, "e500", true)) bench.SkipWithError("played");
        // Undoes the first call, so both calls change the value in every iteration.
        if (!store::set_played(lib.store, "e500", false)) bench.SkipWithError("unplayed");
    }
    bench.SetItemsProcessed(bench.iterations() * 2);
}
BENCHMARK(BM_MarkPlayedAndUnplayed)->Unit(benchmark::kMillisecond);

} // namespace
