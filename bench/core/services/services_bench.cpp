// Local search over a large library and OPML import of many feeds served over loopback.
//
// The search library: 50 shows of 1,000 episodes with realistic notes (about 1 KB of text per
// episode). Queries: a word in every episode's summary, a word only deep in the notes, a word
// found nowhere (every column of every row is folded and scanned), and a title word.

#include "core/services/library_search.hpp"
#include "core/services/opml.hpp"
#include "core/store/feed_store.hpp"
#include "feed/fetch.hpp"
#include "support/http_server.hpp"
#include "support/numbered_feed.hpp"
#include "support/sample_notes.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace {

struct SearchLibrary {
    test_support::TempDir dir;
    std::unique_ptr<Store> store;
    SearchLibrary() {
        store = std::make_unique<Store>(*Store::open(dir / "lib.sqlite"));
        for (int show = 0; show < 50; ++show) {
            feed::ParsedFeed f;
            f.title = fmt::format("Show number {}", show);
            for (int i = 0; i < 1000; ++i) {
                feed::ParsedEpisode e;
                e.publisher_id = fmt::format("s{}-e{}", show, i);
                e.title = fmt::format("Episode {}: a conversation{}", i, i % 100 == 0 ? " about gardening" : "");
                e.enclosure_url = fmt::format("https://cdn.example.com/{}/{}.mp3", show, i);
                e.published_at = fmt::format("20{:02}-{:02}-01T00:00:00+00:00", 10 + i / 100, 1 + i % 12);
                e.show_notes = test_support::sample_notes_html(i, "edited by the team in Zürich.");
                f.episodes.push_back(std::move(e));
            }
            if (!store::upsert_feed(*store, fmt::format("https://feeds.example.com/{}", show), f)) std::abort();
        }
    }
};

SearchLibrary& search_library() {
    static SearchLibrary lib;
    return lib;
}

void run_search(benchmark::State& state, const char* query) {
    auto& lib = search_library();
    std::size_t hits = 0;
    for (auto _ : state) {
        auto r = library_search::search_episodes(*lib.store, query, 25);
        if (!r) std::abort();
        hits = r->size();
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
}

void BM_SearchCommonWord(benchmark::State& state) { run_search(state, "guest"); }
void BM_SearchDeepInNotes(benchmark::State& state) { run_search(state, "zürich"); }
void BM_SearchNoMatch(benchmark::State& state) { run_search(state, "xylophone"); }
void BM_SearchTitleWord(benchmark::State& state) { run_search(state, "gardening"); }
void BM_SearchTwoWords(benchmark::State& state) { run_search(state, "Guest Maintenance"); }
BENCHMARK(BM_SearchCommonWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchDeepInNotes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNoMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTitleWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTwoWords)->Unit(benchmark::kMillisecond);

// Reference figures: the bare scan of the rows a search reads, and its filter alone.
void BM_ScanAllRows(benchmark::State& state) {
    auto& lib = search_library();
    for (auto _ : state) {
        auto st = *lib.store->db().prepare("SELECT e.id, e.title, s.title, e.published_at, e.rowid FROM episodes e"
                                           " JOIN subscriptions s ON s.id = e.subscription_id");
        std::size_t n = 0;
        while (*st.step()) n += *st.get<std::string>(0) != "" ? 1 : 0;
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_ScanAllRows)->Unit(benchmark::kMillisecond);

void BM_ScanSummaries(benchmark::State& state) {
    auto& lib = search_library();
    for (auto _ : state) {
        auto st = *lib.store->db().prepare("SELECT length(summary) FROM episodes");
        std::int64_t n = 0;
        while (*st.step()) n += *st.get<std::int64_t>(0);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_ScanSummaries)->Unit(benchmark::kMillisecond);

void BM_ScanTitles(benchmark::State& state) {
    auto& lib = search_library();
    for (auto _ : state) {
        auto st = *lib.store->db().prepare("SELECT length(title) FROM episodes");
        std::int64_t n = 0;
        while (*st.step()) n += *st.get<std::int64_t>(0);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_ScanTitles)->Unit(benchmark::kMillisecond);

// The import as the desktop job runs it: read the document, fetch each new feed, subscribe it
// through a one-outline document, store the fetched feed; committed in groups of fifty outlines,
// as the job commits the feeds it has fetched (each outline a step of its group's transaction).
// The job commits before it waits for a transfer; here nothing else writes, so a group may span
// the fetches.
void BM_OpmlImport1000Feeds(benchmark::State& state) {
    constexpr std::size_t group = 50;
    test_support::ScriptedServer server;
    std::vector<opml::OpmlOutline> outlines;
    for (int i = 0; i < 1000; ++i) {
        server.on(fmt::format("/feed/{}", i),
                  test_support::HttpReply::text(test_support::small_rss_feed(i), "application/rss+xml"));
        outlines.push_back({fmt::format("Feed {}", i), server.url(fmt::format("/feed/{}", i)), std::nullopt,
                            i % 3 ? std::optional<std::string>("Group") : std::nullopt});
    }
    const std::string document = opml::write_opml(outlines);
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<test_support::TempDir>();
        Store store = *Store::open(*dir / "lib.sqlite");
        state.ResumeTiming();
        auto parsed = opml::parse_opml(document);
        if (!parsed) std::abort();
        std::optional<db::Transaction> open;
        std::size_t in_group = 0;
        for (const auto& o : parsed->outlines) {
            auto feed = feed::fetch_feed(o.feed_url);
            if (!feed) std::abort();
            if (!open) open.emplace(*db::Transaction::immediate(store.db()));
            auto one = opml::write_opml({o});
            if (!opml::import_opml(store, one)) std::abort();
            if (!store::store_feed(store, o.feed_url, *feed)) std::abort();
            if (++in_group == group) {
                if (!open->commit()) std::abort();
                open.reset();
                in_group = 0;
            }
        }
        if (open && !open->commit()) std::abort();
        state.PauseTiming();
        dir.reset();
        state.ResumeTiming();
    }
    state.counters["feeds"] = 1000;
}
BENCHMARK(BM_OpmlImport1000Feeds)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_OpmlParse1000Outlines(benchmark::State& state) {
    std::vector<opml::OpmlOutline> outlines;
    for (int i = 0; i < 1000; ++i)
        outlines.push_back({fmt::format("Feed {}", i), fmt::format("https://feeds.example.com/{}", i), std::nullopt,
                            std::nullopt});
    const std::string document = opml::write_opml(outlines);
    for (auto _ : state) {
        auto parsed = opml::parse_opml(document);
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_OpmlParse1000Outlines)->Unit(benchmark::kMillisecond);

} // namespace
