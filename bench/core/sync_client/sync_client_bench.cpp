// A first sync pass that pulls 10,000 operations into an empty library. The play-position
// checkpoint has its own benchmark (checkpoint_bench).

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

} // namespace
