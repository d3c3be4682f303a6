// The background jobs whose speed a user waits for: an OPML import of 1,000 feeds served over
// loopback, fetched one at a time and eight at a time, with answers at once and with 20 ms of
// latency per feed as a real host has. (The library search is measured in the services benchmark.)

#include "core/services/opml.hpp"
#include "core/store/feed_store.hpp"
#include "desktop/jobs/opml_files.hpp"
#include "support/http_server.hpp"
#include "support/numbered_feed.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>

namespace {

struct ImportSource {
    test_support::ScriptedServer server;
    test_support::TempDir dir;
    std::filesystem::path file = dir / "subscriptions.opml";
    explicit ImportSource(std::chrono::milliseconds latency) {
        std::vector<opml::OpmlOutline> outlines;
        for (int i = 0; i < 1000; ++i) {
            auto reply = test_support::HttpReply::text(test_support::small_rss_feed(i), "application/rss+xml");
            reply.head_delay = latency;
            server.on(fmt::format("/feed/{}", i), reply);
            outlines.push_back({fmt::format("Feed {}", i), server.url(fmt::format("/feed/{}", i)), std::nullopt,
                                i % 3 ? std::optional<std::string>("Group") : std::nullopt});
        }
        test_support::write_file(file, opml::write_opml(outlines));
    }
};

void BM_OpmlImport1000Feeds(benchmark::State& state) {
    const unsigned parallel = static_cast<unsigned>(state.range(0));
    ImportSource source{std::chrono::milliseconds(state.range(1))};
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<test_support::TempDir>();
        const auto db = *dir / "lib.sqlite";
        { (void)*Store::open(db); }
        state.ResumeTiming();
        auto summary = subscription_tools::import_opml_file(db, source.file, parallel);
        if (!summary || summary->added != 1000) std::abort();
        state.PauseTiming();
        dir.reset();
        state.ResumeTiming();
    }
    state.counters["feeds"] = 1000;
}
// Arguments: feeds fetched at a time, latency of each answer in ms.
BENCHMARK(BM_OpmlImport1000Feeds)
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({1, 20})
    ->Args({8, 20})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace
