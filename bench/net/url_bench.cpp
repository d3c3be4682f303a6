// Address handling runs for every enclosure, image and link of every feed on each refresh,
// so parsing, resolution and the address rule must stay cheap.

#include <benchmark/benchmark.h>

#include "net/address.hpp"
#include "net/url.hpp"

namespace {

void BM_ParseAbsolute(benchmark::State& state) {
    for (auto _ : state) {
        auto u = url::parse("https://media.example-podcasts.com/shows/4711/episodes/episode-0123.mp3?source=feed&x=1");
        benchmark::DoNotOptimize(u);
    }
}
BENCHMARK(BM_ParseAbsolute);

void BM_ResolveRelative(benchmark::State& state) {
    auto base = *url::parse("https://feeds.example.com/shows/4711/rss.xml");
    for (auto _ : state) {
        auto u = url::parse("../art/cover%20large.jpg", &base);
        benchmark::DoNotOptimize(u);
    }
}
BENCHMARK(BM_ResolveRelative);

void BM_ParseInternationalHost(benchmark::State& state) {
    for (auto _ : state) {
        auto u = url::parse("https://bücher.example/feed");
        benchmark::DoNotOptimize(u);
    }
}
BENCHMARK(BM_ParseInternationalHost);

void BM_ValidateAndSerialise(benchmark::State& state) {
    for (auto _ : state) {
        auto s = feed::validate_url("  HTTPS://Media.Example.com:443/a/./b/../episode.mp3#t=10 ");
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_ValidateAndSerialise);

} // namespace
