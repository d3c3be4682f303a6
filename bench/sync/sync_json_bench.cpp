// Reading and writing the stored state of a 10,000-episode library, and operation texts.
#include "sync/sync_json.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

namespace {

using namespace sync_model;

// Times the conversion between the sync model and its JSON text in both directions, for a whole
// library state, for a single operation and for a version vector alone. The state is built by hand
// and not by applying operations, then kept in a static together with its text, so the writing
// benchmark and the two reading ones work on the same content. Inputs are prepared before the
// timed loops, and the byte rates are counted on the length of the JSON text.
const std::string device_a = "0f6c1a52-3f1e-4c11-9a77-5b8a0d5e2c41";
const std::string device_b = "9b2d7e10-44aa-4f0e-8c3d-61f0a2b9c7e5";

state::State library_state() {
    state::State s;
    // These values lie above the numbers used below for each device: the highest are 20099 for
    // device_a and 10498 for device_b. Raise them when adding records with higher numbers.
    s.version = {{device_a, 25000}, {device_b, 14000}};
    for (int show = 0; show < 200; ++show) {
        ShowState st;
        // The quotes in the title make the writer escape and the reader unescape.
        st.subscribes.push_back(SubscribeRecord{Stamp{100u + show, device_a, 10u + show}, {{device_a, 9u + show}},
                                                fmt::format("Show number {} \"with\" a title", show)});
        st.settings[ShowSettingField::PlaybackSpeed] = Lww<ShowSetting>{Stamp{200, device_b, 5}, ShowSetting::PlaybackSpeed{1.25}};
        s.shows[fmt::format("https://feeds.example.org/show/{}", show)] = st;
    }
    for (int i = 0; i < 10000; ++i) {
        EpisodeState es;
        Stamp stamp{1000u + i, i % 2 ? device_a : device_b, 500u + i};
        // The differing remainders give a mix of full, partial and empty episodes: 0 gets all four
        // parts and 1 gets none. Episode 12 gets saved, a false current and a true played, but no
        // session. Empty ones are stored too.
        if (i % 3 == 0) es.saved = Lww<SavedValue>{stamp, SavedValue{true, 1700000000000u + i}};
        if (i % 4 == 0) es.current = Lww<bool>{stamp, i % 8 == 0};
        if (i % 2 == 0) es.played = Lww<bool>{stamp, i % 5 != 0};
        if (i % 5 == 0)
            es.sessions[SessionKey{device_a, fmt::format("session-{}", i)}] = SessionState{stamp, 1234567u + i, 1.5, 1700000000000u + i};
        s.episodes[EpisodeKey{fmt::format("https://feeds.example.org/show/{}", i % 200), fmt::format("episode-guid-{:08}", i)}] = es;
    }
    for (int i = 0; i < 100; ++i) {
        // Positions are evenly spaced, at 65536, 131072 and so on. The entries use dots of
        // device_a and the removed set those of device_b, so no dot is in both.
        s.queue.entries[Dot{device_a, 20000u + i}] =
            QueueEntryState{EpisodeKey{"https://feeds.example.org/show/1", fmt::format("episode-guid-{:08}", i)},
                            Lww<QueuePosition>{Stamp{3000u + i, device_a, 20000u + i}, {Component{65536u * (i + 1), device_a}}}};
        s.queue.removed.insert(Dot{device_b, 100u + i});
    }
    for (int i = 0; i < 20; ++i)
        s.settings[fmt::format("setting.key.{}", i)] = Lww<std::optional<std::string>>{Stamp{5, device_a, 5}, std::string("value")};
    return s;
}

const state::State& state_fixture() {
    static const state::State s = library_state();
    return s;
}
// The text comes from the writer under test, so a change in the format reaches the reading
// benchmarks without an edit here.
const std::string& state_text() {
    static const std::string t = sync_json::state_to_text(state_fixture());
    return t;
}

void BM_StateToText(benchmark::State& bench) {
    const state::State& s = state_fixture();
    std::size_t bytes = 0;
    for (auto _ : bench) {
        std::string text = sync_json::state_to_text(s);
        // The state does not change between rounds, so the size from the last one holds for all of
        // them.
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    bench.counters["document_bytes"] = static_cast<double>(bytes);
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * bytes));
}
BENCHMARK(BM_StateToText)->Unit(benchmark::kMillisecond);

// Freeing the state read in the previous round is not reading: it happens with the clock stopped.
void BM_StateFromText(benchmark::State& bench) {
    const std::string& text = state_text();
    for (auto _ : bench) {
        auto s = sync_json::state_from_text(text);
        if (!s) bench.SkipWithError(s.error().full().c_str());
        benchmark::DoNotOptimize(s);
        bench.PauseTiming();
        s = base::fail("freed");
        bench.ResumeTiming();
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * text.size()));
}
BENCHMARK(BM_StateFromText)->Unit(benchmark::kMillisecond);

// A snapshot's road: parse the reply into a tree, then read the state from the tree.
void BM_StateFromParsedValue(benchmark::State& bench) {
    const std::string& text = state_text();
    for (auto _ : bench) {
        // Parsing and conversion are both inside the timed part, so the result can be set against
        // BM_StateFromText, which reads the same text without this tree.
        auto tree = json::parse(text);
        auto s = sync_json::state_from_value(*tree);
        if (!s) bench.SkipWithError(s.error().full().c_str());
        benchmark::DoNotOptimize(s);
        bench.PauseTiming();
        s = base::fail("freed");
        // The tree is a second large structure, so it too is released before the clock runs again.
        tree = base::fail("freed");
        bench.ResumeTiming();
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * text.size()));
}
BENCHMARK(BM_StateFromParsedValue)->Unit(benchmark::kMillisecond);

Op checkpoint_op(int i) {
    Op op;
    op.id = "5f0c8a4e-8d0b-4a43-9d8f-0b9d2f6f7a10";
    op.device = device_a;
    op.seq = 1000u + i;
    // The context ends just before the operation itself: for i = 1, seq is 1001 and the context
    // holds 1000 for device_a. The dot of device_b below, 7, is covered by its 400.
    op.context = {{device_a, 999u + i}, {device_b, 400}};
    op.wall_time_ms = 1700000000000u + i;
    op.kind = OpKind::Checkpoint{EpisodeKey{"https://feeds.example.org/show/1", "episode-guid-00000042"}, "session-1",
                                 Dot{device_b, 7}, false, 123456u + i, 1.25};
    return op;
}

void BM_OpToText(benchmark::State& bench) {
    const Op op = checkpoint_op(1);
    std::size_t bytes = 0;
    for (auto _ : bench) {
        std::string text = sync_json::op_to_text(op);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * bytes));
}
BENCHMARK(BM_OpToText);

void BM_OpFromText(benchmark::State& bench) {
    // Written once before the loop, so only the reading is timed.
    const std::string text = sync_json::op_to_text(checkpoint_op(1));
    for (auto _ : bench) {
        auto op = sync_json::op_from_text(text);
        benchmark::DoNotOptimize(op);
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * text.size()));
}
BENCHMARK(BM_OpFromText);

// A large version vector: objects with many members cost no per-member quadratic work.
void BM_WideVersionVector(benchmark::State& bench) {
    std::string text = "{";
    // Builds {"device-000000":0,"device-000001":1,...}, with a comma before each member but the
    // first. The padding keeps the names equally long up to a million members.
    for (int i = 0; i < bench.range(0); ++i) text += fmt::format("{}\"device-{:06}\":{}", i ? "," : "", i, i);
    text += "}";
    for (auto _ : bench) {
        // A reader moves through its text as it is used, so each round needs a new one.
        json::Reader r(text);
        auto v = sync_json::version_vector_from_text(r);
        benchmark::DoNotOptimize(v);
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * text.size()));
}
// The second size has 100 times the members. With linear work the byte rate stays about level;
// with quadratic work the time would grow about 10,000 times.
BENCHMARK(BM_WideVersionVector)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace
