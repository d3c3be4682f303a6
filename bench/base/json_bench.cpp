// The JSON core alone on a document shaped like a library's stored state: a large object of
// episodes with short strings, integers and doubles, about 2.5 MB of text.
#include "base/json.hpp"
#include "base/json_reader.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

namespace {

// Builds one JSON text on first use and hands the same string to the parse, skip and write
// benchmarks, so their figures refer to the same data. The text comes from the library's own
// compact writer; the two writing benchmarks parse it back into a tree before their loops start.
// Since each benchmark fetches it ahead of its loop, building it is not timed. Number formatting
// is measured apart, without this text.
const std::string& document() {
    static const std::string text = [] {
        json::Object episodes;
        for (int i = 0; i < 10000; ++i) {
            json::Object stamp;
            stamp.set("rank", 1000 + i);
            stamp.set("device", "0f6c1a52-3f1e-4c11-9a77-5b8a0d5e2c41");
            stamp.set("seq", i);
            json::Object session;
            session.set("stamp", stamp);
            session.set("position_ms", 123456 + i);
            session.set("speed", 1.25);
            session.set("wall_time_ms", 1700000000000ull + static_cast<unsigned>(i));
            json::Object ep;
            ep.set("saved", json::Object{});
            ep.set("current", json::Value());
            ep.set("played", json::Array{stamp, true});
            // The escaped quotes in the string give the reader and the writer escapes to handle in
            // each episode.
            ep.set("sessions", json::Array{json::Array{json::Array{"device", "session \"quoted\""}, session}});
            // The running number keeps keys distinct although show numbers repeat: i = 40 gives
            // "show-3/episode-40".
            episodes.set(fmt::format("show-{}/episode-{}", i % 37, i), std::move(ep));
        }
        json::Object root;
        root.set("episodes", std::move(episodes));
        return json::to_text(json::Value(std::move(root)));
    }();
    return text;
}

void BM_Parse(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto v = json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_Skip(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        // A new reader per pass, so that each skip starts at the beginning of the text.
        json::Reader r(text);
        auto ok = r.skip_value();
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Skip)->Unit(benchmark::kMillisecond);

void BM_WriteCompact(benchmark::State& state) {
    const json::Value tree = *json::parse(document());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = json::to_text(tree);
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);

void BM_WritePretty(benchmark::State& state) {
    const json::Value tree = *json::parse(document());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = json::to_pretty_text(tree);
        // Throughput here counts the indented output, so compare times, not bytes per second, with
        // the compact writer.
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WritePretty)->Unit(benchmark::kMillisecond);

void BM_FormatDouble(benchmark::State& state) {
    double d = 0.1;
    std::string out;
    for (auto _ : state) {
        out.clear();
        // The products mix short and long decimals: 0.1 * 10 is 1, while 0.1 * 3 is
        // 0.30000000000000004.
        for (int i = 0; i < 1000; ++i) json::write_f64(out, d * i);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FormatDouble);

} // namespace
