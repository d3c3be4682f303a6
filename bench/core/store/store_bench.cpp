// Storing feeds and reading the big lists of a library.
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

// 100 shows of 1,000 episodes, 2,000 of them with a play position.
struct BigLibrary {
    test_support::TempDir dir;
    Store s = *Store::open(dir / "big.sqlite");
    BigLibrary() {
        auto f = big_feed(1000);
        for (int show = 0; show < 100; ++show) {
            for (auto& e : f.episodes) e.publisher_id = fmt::format("{}-{}", show, e.publisher_id.substr(e.publisher_id.size() - 5));
            f.title = fmt::format("Show {}", show);
            if (!store::store_feed(s, fmt::format("https://feeds.example.com/show-{}", show), f)) std::abort();
        }
        (void)s.db().exec("INSERT INTO playback_checkpoints (episode_id, session_id, position_ms)"
                          " SELECT id, 's', 1000 FROM episodes ORDER BY rowid LIMIT 2000;"
                          "UPDATE episodes SET current = 1;");
    }
};

BigLibrary& big_library() {
    static BigLibrary lib;
    return lib;
}

void BM_AllEpisodes100k(benchmark::State& state) {
    auto& lib = big_library();
    std::size_t rows = 0, bytes = 0, notes_bytes = 0;
    for (auto _ : state) {
        auto list = store::all_episodes(lib.s);
        if (!list) {
            state.SkipWithError(list.error().full().c_str());
            break;
        }
        rows = list->size();
        state.PauseTiming();
        bytes = rows * sizeof(store::EpisodeRow);
        notes_bytes = 0;
        for (const auto& e : *list) {
            std::size_t heap = e.id.capacity() + e.subscription_id.capacity() + e.show_title.capacity() +
                               e.title.capacity() + e.enclosure_url.capacity() + e.summary.capacity() +
                               (e.published_at ? e.published_at->capacity() : 0);
            notes_bytes += e.show_notes.capacity();
            bytes += heap + e.show_notes.capacity();
        }
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    state.counters["notes_MiB"] = static_cast<double>(notes_bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_AllEpisodes100k)->Unit(benchmark::kMillisecond);

void BM_ContinueList100k(benchmark::State& state) {
    auto& lib = big_library();
    for (auto _ : state) {
        auto list = store::in_progress_episodes(lib.s, 200);
        if (!list || list->size() != 200) state.SkipWithError("continue list failed");
    }
}
BENCHMARK(BM_ContinueList100k)->Unit(benchmark::kMillisecond);

} // namespace
