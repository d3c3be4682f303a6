// Storing feeds.
//
// The reference for storing is a bare INSERT of the same rows (values computed beforehand) in
// one transaction into the episodes table of a fresh library.

#include "core/store/episodes.hpp"
#include "core/store/feed_store.hpp"
#include "feed/notes.hpp"
#include "support/sample_notes.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>

namespace {

feed::ParsedFeed big_feed(int episodes) {
    feed::ParsedFeed f;
    f.title = "A Long-Running Show";
    f.description = "Weekly conversations.";
    f.author = "The Team";
    f.artwork_url = "https://cdn.example.com/show.jpg";
    for (int i = 0; i < episodes; ++i) {
        feed::ParsedEpisode e;
        e.publisher_id = fmt::format("urn:uuid:episode-{:05}", i);
        e.title = fmt::format("Episode {}: a conversation", i);
        e.enclosure_url = fmt::format("https://cdn.example.com/audio/{:05}.mp3", i);
        e.enclosure_type = "audio/mpeg";
        e.duration_ms = 3'600'000 + i;
        e.published_at = fmt::format("20{:02}-{:02}-{:02}T06:00:00+00:00", 10 + i / 365, 1 + (i / 28) % 12, 1 + i % 28);
        e.show_notes = test_support::sample_notes_html(i);
        if (i % 3 == 0) e.chapters_url = fmt::format("https://cdn.example.com/chapters/{:05}.json", i);
        if (i % 4 == 0) {
            e.transcript_links.push_back({fmt::format("https://cdn.example.com/tr/{:05}.vtt", i), "text/vtt", "en", {}});
        }
        e.show_language = "en";
        f.episodes.push_back(std::move(e));
    }
    return f;
}

const feed::ParsedFeed& feed_3000() {
    static const feed::ParsedFeed f = big_feed(3000);
    return f;
}

constexpr const char* feed_url = "https://feeds.example.com/long-running";

void BM_StoreFeedIntoEmptyLibrary(benchmark::State& state) {
    const auto& f = feed_3000();
    for (auto _ : state) {
        state.PauseTiming();
        test_support::TempDir dir;
        auto s = *Store::open(dir / "lib.sqlite");
        state.ResumeTiming();
        auto r = store::store_feed(s, feed_url, f);
        if (!r) state.SkipWithError(r.error().full().c_str());
    }
    state.SetItemsProcessed(state.iterations() * 3000);
}
BENCHMARK(BM_StoreFeedIntoEmptyLibrary)->Unit(benchmark::kMillisecond);

void BM_StoreUnchangedFeedAgain(benchmark::State& state) {
    const auto& f = feed_3000();
    test_support::TempDir dir;
    auto s = *Store::open(dir / "lib.sqlite");
    if (!store::store_feed(s, feed_url, f)) state.SkipWithError("first store failed");
    for (auto _ : state) {
        auto r = store::store_feed(s, feed_url, f);
        if (!r) state.SkipWithError(r.error().full().c_str());
    }
    state.SetItemsProcessed(state.iterations() * 3000);
}
BENCHMARK(BM_StoreUnchangedFeedAgain)->Unit(benchmark::kMillisecond);

// The same rows, converted beforehand, inserted in one transaction with one prepared statement.
void BM_BareInsertReference(benchmark::State& state) {
    const auto& f = feed_3000();
    struct Row {
        std::string summary, text;
    };
    std::vector<Row> converted;
    for (const auto& e : f.episodes) converted.push_back({notes::html_to_summary(e.show_notes), notes::html_to_text(e.show_notes)});
    for (auto _ : state) {
        state.PauseTiming();
        test_support::TempDir dir;
        auto s = *Store::open(dir / "lib.sqlite");
        (void)s.db().exec("INSERT INTO subscriptions (id, feed_url, title) VALUES ('s', 'https://f', 'T')");
        state.ResumeTiming();
        auto r = db::with_immediate(s.db(), [&]() -> Result<void> {
            for (std::size_t i = 0; i < f.episodes.size(); ++i) {
                const auto& e = f.episodes[i];
                TRY(s.db().execute("INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url,"
                                   " duration_ms, published_at, show_notes, artwork_url, summary, notes_text, sync_id,"
                                   " current) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                                   fmt::format("id-{}", i), "s", e.publisher_id, e.title, e.enclosure_url, e.duration_ms,
                                   e.published_at, e.show_notes, e.artwork_url, converted[i].summary,
                                   converted[i].text, std::string(feed_url) + "\x1e" + e.publisher_id, i == 0));
            }
            return {};
        });
        if (!r) state.SkipWithError(r.error().full().c_str());
    }
    state.SetItemsProcessed(state.iterations() * 3000);
}
BENCHMARK(BM_BareInsertReference)->Unit(benchmark::kMillisecond);

} // namespace
