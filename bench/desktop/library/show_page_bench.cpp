// A large show added by its address, as the window lives through it: the feed of 3,000 or 10,000
// episodes is fetched and stored by the refresh job, then the window takes up the stored feed,
// opens the show's page and settles it on Current once the lists come. Every task the window's
// executor runs and every frame it draws (real text, 1440x900) is one hold of the window thread;
// the figure is the longest of them ("longest_ms", also the iteration's time). Workers (the
// refresh job, the lists read on a worker, the newest episode's download) run between the holds,
// untimed, as other threads would. BM_LargeShowPageOpensInALargeLibrary adds the show to a library
// of 100,000 episodes.

#include "desktop/desktop_fixture.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "support/big_library.hpp"
#include "support/http_server.hpp"
#include "ui/qt/offscreen.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using Clock = std::chrono::steady_clock;

// A feed of `episodes` numbered episodes a minute apart, each with a line of notes.
std::string large_rss(const test_support::ScriptedServer& server, int episodes) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
                      "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"><channel><title>Big show</title>"
                      "<description>A show of many episodes.</description><itunes:author>Someone</itunes:author>";
    out.reserve(static_cast<std::size_t>(episodes) * 400);
    for (int i = 0; i < episodes; ++i) {
        const int minutes = i;
        fmt::format_to(std::back_inserter(out),
                       "<item><title>Episode {0}</title><guid isPermaLink=\"false\">big-{0}</guid>"
                       "<pubDate>{1:02} Jan 2010 {2:02}:{3:02}:00 GMT</pubDate>"
                       "<enclosure url=\"{4}\" type=\"audio/mpeg\" length=\"1000\"/>"
                       "<itunes:duration>{5}</itunes:duration>"
                       "<description><![CDATA[<p>Episode {0}: <b>notes</b> with a "
                       "<a href=\"https://example.com/{0}\">link</a>.</p>]]></description></item>",
                       i, 1 + minutes / 1440, minutes / 60 % 24, minutes % 60,
                       server.url(fmt::format("/audio/{}.mp3", i)), 1800 + i % 1800);
    }
    out += "</channel></rss>";
    return out;
}

struct AddedShow {
    test_support::ScriptedServer server;
    std::unique_ptr<desktop::testing::DesktopFixture> f;
    int episodes;
    double longest = 0;
    int holds = 0;

    explicit AddedShow(int count, bool large_library = false) : episodes(count) {
        ui::qt::ensure_gui_application("offscreen");
        server.on("/feed.xml", test_support::HttpReply::text(large_rss(server, count), "application/rss+xml"));
        server.on(fmt::format("/audio/{}.mp3", count - 1), test_support::HttpReply::text("ID3", "audio/mpeg"));
        f = std::make_unique<desktop::testing::DesktopFixture>(ui::Size{1440, 900}, ui::qt::real_text_shaper());
        if (large_library) test_support::fill_big_library(f->library(), f->dir / "files");
        f->start();
        // A large library is read by a job first, as the window does before a user acts.
        f->run_jobs();
        f->poll();
        f->discard_jobs();
        f->update([](Desktop& d, DesktopCx& cx) { desktop::open_add_feed(d, cx); });
        text_input::set_text(f->d().add_feed_input, server.url("/feed.xml"));
        f->update([](Desktop& d, DesktopCx& cx) { desktop::add_feed_by_url(d, cx); });
        if (f->pending_jobs() != 1) std::abort();
        // The fetch and the store: the worker's, before its answer reaches the window.
        f->run_jobs();
    }

    template <class F>
    void hold(F&& step) {
        const auto start = Clock::now();
        step();
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        longest = std::max(longest, took);
        ++holds;
    }

    // The harness's settle, each round of due tasks and each frame timed on its own.
    void settle() {
        auto& h = f->h();
        for (int round = 0; round < 16; ++round) {
            hold([&] { h.app().executor().run_ready(); });
            if (!h.window().needs_frame()) break;
            hold([&] { h.window().draw(); });
        }
    }

    // The clock moved on in steps of 10 ms, so that the poll and the lists' watch run as the
    // separate tasks they are.
    void tick(int steps) {
        for (int i = 0; i < steps; ++i) {
            f->h().clock().advance_ms(10);
            settle();
        }
    }

    // From the stored feed's answer to the settled page.
    void open() {
        for (int round = 0; round < 6; ++round) {
            tick(20);
            if (f->pending_jobs() == 0 && !f->d().library_loading && round > 0) break;
            f->run_jobs();
        }
        const Desktop& d = f->d();
        if (d.library_loading || !d.active_source || !d.current_only || d.episode_list.size() != 1 ||
            d.episodes.size() < static_cast<std::size_t>(episodes)) {
            std::fprintf(stderr, "the page did not settle: loading %d, listed %zu, episodes %zu\n", d.library_loading,
                         d.episode_list.size(), d.episodes.size());
            std::abort();
        }
    }
};

void opening(benchmark::State& state, bool large_library) {
    const int episodes = static_cast<int>(state.range(0));
    double longest_of_all = 0;
    int holds = 0;
    for (auto _ : state) {
        AddedShow show(episodes, large_library);
        show.open();
        state.SetIterationTime(show.longest);
        longest_of_all = std::max(longest_of_all, show.longest);
        holds = show.holds;
    }
    state.counters["longest_ms"] = longest_of_all * 1000;
    state.counters["holds"] = holds;
}
void BM_LargeShowPageOpens(benchmark::State& state) { opening(state, false); }
BENCHMARK(BM_LargeShowPageOpens)->Arg(3'000)->Arg(10'000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The same show added to a library of 100,000 episodes in 100 shows.
void BM_LargeShowPageOpensInALargeLibrary(benchmark::State& state) { opening(state, true); }
BENCHMARK(BM_LargeShowPageOpensInALargeLibrary)->Arg(10'000)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
