// Storing feeds.
//
// The reference for storing is a bare INSERT of the same rows (values computed beforehand) in
// one transaction into the episodes table of a fresh library.

#include "core/store/cleanup.hpp"
#include "core/store/episodes.hpp"
#include "core/store/feed_store.hpp"
#include "feed/notes.hpp"
#include "support/big_library.hpp"
#include "support/sample_notes.hpp"
#include "support/sqlite_writes.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <string>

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

// A first store of a long feed into a large library on the disk: the 100,000 episodes of the
// large library, a show of `episodes` new to it, stored as subscribing stores it (in steps) or
// inside one transaction (the reference, as a store inside an import's group), each followed by
// the checkpoint that copies its log into the file, so that no work is left to the next writer.
// "MB_written" is what this process sent to the device meanwhile (/proc/self/io write_bytes:
// each page dirtied again after it was synced counts again). The show is unsubscribed and the
// log emptied after each store, outside the timing, so that every store meets the same library.
// "syncs" counts the syncs of the log and the database file a store waited for.

// Bytes this process has sent, or dirtied for, the storage layer so far.
std::uint64_t bytes_written() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "write_bytes:") return value;
    }
    return 0;
}

struct LargeLibrary {
    bool counting = (test_support::count_sqlite_writes(), true);
    test_support::TempDir dir;
    std::filesystem::path path = dir / "large.sqlite";
    Store s = *Store::open(path);
    int next_show = 5000;
    LargeLibrary() {
        test_support::fill_big_library(s, dir / "files");
        if (!s.db().exec("PRAGMA wal_checkpoint(TRUNCATE)")) std::abort();
    }
};

LargeLibrary& large_library() {
    static LargeLibrary lib;
    return lib;
}

void BM_FirstStoreIntoALargeLibrary(benchmark::State& state) {
    auto& lib = large_library();
    const int episodes = static_cast<int>(state.range(0));
    const bool one_transaction = state.range(1) != 0;
    double bytes = 0;
    double syncs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int show = lib.next_show++;
        const auto f = test_support::big_library_feed(show, episodes);
        const std::string url = fmt::format("https://feeds.example.com/first-{}", show);
        const std::uint64_t before = bytes_written();
        const auto sqlite_before = test_support::sqlite_writes();
        state.ResumeTiming();
        Result<store::StoreFeedOutcome> stored = base::fail("not run");
        if (one_transaction) {
            auto tx = db::Transaction::immediate(lib.s.db());
            if (tx) stored = store::store_feed(lib.s, url, f);
            if (stored) {
                if (auto committed = tx->commit(); !committed) stored = base::fail(std::move(committed).error());
            }
        } else {
            stored = store::store_feed(lib.s, url, f);
        }
        auto copied = lib.s.db().checkpoint_passive();
        state.PauseTiming();
        bytes += static_cast<double>(bytes_written() - before);
        const auto sqlite_after = test_support::sqlite_writes();
        syncs += static_cast<double>(sqlite_after.wal_syncs + sqlite_after.database_syncs - sqlite_before.wal_syncs -
                                     sqlite_before.database_syncs);
        if (!stored || !copied) {
            state.SkipWithError(!stored ? stored.error().full().c_str() : copied.error().full().c_str());
            break;
        }
        if (!store::unsubscribe(lib.s, stored->subscription_id) || !lib.s.db().exec("PRAGMA wal_checkpoint(TRUNCATE)")) {
            state.SkipWithError("the show could not be removed again");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["MB_written"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kAvgIterations);
    state.counters["syncs"] = benchmark::Counter(syncs, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * episodes);
}
// Arguments: the episodes of the new show; 1 to store it inside one transaction.
BENCHMARK(BM_FirstStoreIntoALargeLibrary)
    ->ArgNames({"episodes", "one_transaction"})
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Args({3000, 0})
    ->Args({3000, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
