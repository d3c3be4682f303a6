// Filtering the command palette as the user types, in a library of 2,000 shows with eight
// episode hits: the whole entry list for each prefix of a query, as every frame computes it.

#include "desktop/shell/palette_items.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

// Each benchmark keeps its own static copy, built before its timed loop. PaletteSources points at
// titles and registry, so the library must outlive every source made from it.
struct Library {
    std::vector<store::SubscriptionSummary> shows;
    palette::ShowTitles titles;
    std::vector<library_search::LibrarySearchHit> hits;
    libraries::LibraryRegistry registry;

    Library() {
        const char* words[] = {"Daily", "Tech", "Café", "History", "Science", "Ünder", "News", "Talk", "Weekly", "Comedy"};
        for (int i = 0; i < 2000; ++i) {
            store::SubscriptionSummary s;
            s.id = fmt::format("show-{}", i);
            // Show 37 becomes "Talk History Hour 37". The word pairs repeat every 100 shows and
            // the number keeps titles distinct. "Hour" is in all 2,000 titles, and "Science" in 19
            // of each 100, so 380 titles hold both words of the query below.
            s.title = fmt::format("{} {} Hour {}", words[i % 10], words[(i / 10) % 10], i);
            s.author = "Someone";
            shows.push_back(std::move(s));
        }
        // Must follow the loop, since the titles are taken from the finished list of shows.
        titles.refresh(shows);
        for (int i = 0; i < 8; ++i) {
            library_search::LibrarySearchHit h;
            h.episode.id = fmt::format("ep-{}", i);
            h.episode.title = fmt::format("Episode {} about science", i);
            // With 4,000 bytes in each summary, copying the hits on a keystroke would move 32,000
            // bytes and show in the time.
            h.episode.summary = std::string(4000, 'n');
            hits.push_back(std::move(h));
        }
        registry.libraries.push_back({.id = "a", .name = "Home"});
        registry.libraries.push_back({.id = "b", .name = "Work"});
    }
};

void BM_PaletteKeystroke(benchmark::State& state) {
    static const Library lib;
    const std::string query = "science hour";
    std::size_t n = 0;
    for (auto _ : state) {
        // One keystroke: the entries for the next prefix of the query.
        const std::size_t len = 1 + n++ % query.size();
        palette::PaletteSources src;
        // The query has 12 characters, so len runs from 1 to 12 and wraps: iteration 0 searches
        // "s", iteration 11 the whole query, iteration 12 "s" again. The time is thus an average
        // over short prefixes that match widely and long ones that match less.
        src.query = std::string_view(query).substr(0, len);
        src.shows = lib.shows;
        src.titles = &lib.titles;
        src.hits = lib.hits;
        src.registry = &lib.registry;
        src.episode_ready = true;
        auto items = palette::palette_items(src);
        benchmark::DoNotOptimize(items.data());
    }
}
BENCHMARK(BM_PaletteKeystroke)->Unit(benchmark::kMicrosecond);

void BM_PaletteEmptyQuery(benchmark::State& state) {
    static const Library lib;
    for (auto _ : state) {
        // Query, hits and episode_ready keep their defaults here, unlike in the keystroke
        // benchmark.
        palette::PaletteSources src;
        src.shows = lib.shows;
        src.titles = &lib.titles;
        src.registry = &lib.registry;
        auto items = palette::palette_items(src);
        benchmark::DoNotOptimize(items.data());
    }
}
BENCHMARK(BM_PaletteEmptyQuery)->Unit(benchmark::kMicrosecond);

void BM_PaletteTitlesRefresh(benchmark::State& state) {
    static const Library lib;
    for (auto _ : state) {
        // A new object each time, so refresh starts with nothing kept from an earlier call and the
        // figure is that of a full build over 2,000 shows.
        palette::ShowTitles titles;
        titles.refresh(lib.shows);
        benchmark::DoNotOptimize(&titles);
    }
}
BENCHMARK(BM_PaletteTitlesRefresh)->Unit(benchmark::kMicrosecond);

} // namespace
