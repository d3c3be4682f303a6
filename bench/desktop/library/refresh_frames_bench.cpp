// "Refresh feeds" over a library of 100,000 episodes in 100 shows, as the window lives through
// it: the refresh job runs on a thread of its own against the shows' feeds (1,000 episodes each,
// one title changed per refresh) served on 127.0.0.1, while the window polls every 200 ms,
// applies the results that arrived and draws the frame, with real text. One poll with its frame
// is one step of the window thread; the figures are the longest step ("longest_step_ms"), the
// mean and how many steps took longer than a frame at 60 Hz ("steps_over_16ms"), and the
// longest step in the window thread's own CPU time ("longest_step_cpu_ms"), which a busy
// machine does not stretch by running other threads meanwhile. The time of an iteration is the
// window thread's: every step of the refresh added up.

#include "desktop/desktop_fixture.hpp"
#include "desktop/library/refresh.hpp"
#include "support/big_library.hpp"
#include "support/http_server.hpp"
#include "ui/qt/offscreen.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;
using Clock = std::chrono::steady_clock;

constexpr int shows = test_support::big_library_shows;
constexpr int per_show = test_support::big_library_episodes_per_show;

// The show's feed as its server writes it; `round` renames one episode.
std::string rss_of(int show, int round) {
    const feed::ParsedFeed f = test_support::big_library_feed(show, per_show);
    std::string out = fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
                                  "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"><channel><title>{}</title>"
                                  "<description>{}</description><itunes:author>{}</itunes:author>"
                                  "<itunes:image href=\"{}\"/>",
                                  f.title, f.description, f.author, *f.artwork_url);
    for (int i = 0; i < per_show; ++i) {
        const auto& e = f.episodes[i];
        const std::string title = i == round % per_show ? fmt::format("{} (round {})", e.title, round) : e.title;
        fmt::format_to(std::back_inserter(out),
                       "<item><title>{}</title><guid isPermaLink=\"false\">{}</guid>"
                       "<enclosure url=\"{}\" type=\"audio/mpeg\" length=\"1000\"/>"
                       "<itunes:duration>{}</itunes:duration>{}"
                       "<description><![CDATA[<p>Episode {} of show {}: <b>notes</b> with a "
                       "<a href=\"https://example.com/{}\">link</a>.</p>]]></description>{}</item>",
                       title, e.publisher_id, e.enclosure_url, 3600 + i,
                       e.published_at ? fmt::format("<pubDate>{}</pubDate>", *e.published_at) : std::string(), i, show,
                       i, e.artwork_url ? fmt::format("<itunes:image href=\"{}\"/>", *e.artwork_url) : std::string());
    }
    out += "</channel></rss>";
    return out;
}

struct RefreshingWindow {
    test_support::ScriptedServer server;
    std::atomic<int> round{0};
    std::unique_ptr<desktop::testing::DesktopFixture> f;
    std::vector<std::string> urls;

    RefreshingWindow() {
        ui::qt::ensure_gui_application("offscreen");
        f = std::make_unique<desktop::testing::DesktopFixture>(ui::Size{1220, 800}, ui::qt::real_text_shaper());
        test_support::fill_big_library(f->library(), f->dir / "files");
        for (int show = 0; show < shows; ++show) {
            const std::string path = fmt::format("/show-{}", show);
            server.on(path, [this, show](const test_support::HttpRequest&) {
                return test_support::HttpReply::text(rss_of(show, round.load()), "application/rss+xml");
            });
            urls.push_back(server.url(path));
            if (!f->library().db().execute("UPDATE subscriptions SET feed_url = ?1 WHERE feed_url = ?2", urls.back(),
                                           fmt::format("https://feeds.example.com/show-{}", show))) {
                std::abort();
            }
        }
        f->start();
        // A library this large is read by a job first, as the window does before a user acts.
        f->run_jobs();
        f->poll();
        if (f->d().library_loading || f->d().subscriptions.size() != shows) std::abort();
        f->discard_jobs();
        // Once, so that the library holds the feeds as their server writes them.
        refresh();
    }

    struct Step {
        double ms = 0;
        double cpu_ms = 0;
    };

    static double thread_cpu_ms() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    }

    // One refresh of every show; the window thread's steps.
    std::vector<Step> refresh() {
        ++round;
        f->update([&](Desktop& d, DesktopCx& cx) { desktop::refresh_feeds(d, urls, false, cx); });
        if (f->pending_jobs() != 1) std::abort();
        f->start_jobs_on_threads();
        std::vector<Step> steps;
        while (f->d().refresh_outstanding > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const double cpu = thread_cpu_ms();
            const auto started = Clock::now();
            f->poll();
            steps.push_back({std::chrono::duration<double, std::milli>(Clock::now() - started).count(), thread_cpu_ms() - cpu});
            // Artwork passes the results start would reach for the network.
            f->discard_jobs();
        }
        if (f->d().status.error) {
            std::fprintf(stderr, "%s\n", f->d().status.error->c_str());
            std::abort();
        }
        return steps;
    }
};

void BM_WindowStepsWhile100FeedsRefresh(benchmark::State& state) {
    static RefreshingWindow w;
    double longest = 0, longest_cpu = 0, total = 0;
    std::size_t count = 0, over = 0;
    for (auto _ : state) {
        const auto steps = w.refresh();
        double sum = 0;
        for (const auto& step : steps) {
            longest = std::max(longest, step.ms);
            longest_cpu = std::max(longest_cpu, step.cpu_ms);
            sum += step.ms;
            over += step.ms > 16.0;
        }
        total += sum;
        count += steps.size();
        state.SetIterationTime(sum / 1000.0);
    }
    state.counters["longest_step_ms"] = longest;
    state.counters["longest_step_cpu_ms"] = longest_cpu;
    state.counters["mean_step_ms"] = count ? total / static_cast<double>(count) : 0;
    state.counters["steps"] = static_cast<double>(count);
    state.counters["steps_over_16ms"] = static_cast<double>(over);
    state.counters["episodes"] = static_cast<double>(w.f->d().episodes.size());
}
BENCHMARK(BM_WindowStepsWhile100FeedsRefresh)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
