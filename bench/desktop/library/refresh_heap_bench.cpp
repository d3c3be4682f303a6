// The window's memory across many refreshes of feeds that do not change: 100 shows of 100
// episodes, each with its own artwork, five of them gone (404), their feeds served the same every
// time on 127.0.0.1 by a process of their own (whose memory is not the window's), refreshed as
// "Refresh feeds" does: the refresh job and the artwork pass it asks for each on a thread that
// ends, the poll taking up their results, the frames drawn with real text, the player told. After
// 100 rounds that settle what a first refresh builds, the heap in use (malloc's count of allocated
// bytes) and the resident size are read again after 100 more: "growth_kib" is what those last 100
// rounds added to the heap, "rss_growth_kib" to the resident size, "log_entries" the change log's
// rows kept, "error_bytes" the status line's error. BM_RefreshingWindow (app/window_cpu_bench.cpp)
// measures the program itself in a window of its own.

// glib before Qt, whose "signals" keyword would rename a field of glib's headers.
#include <vips/vips.h>

#include "core/artwork/image.hpp"
#include "core/store/change_log.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/library/refresh.hpp"
#include "support/big_library.hpp"
#include "support/http_server.hpp"
#include "ui/qt/offscreen.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using desktop::Desktop;
using desktop::DesktopCx;

constexpr int shows = 100;
constexpr int per_show = 100;
// Feeds whose address answers 404, as in a library of some years.
constexpr int gone_feeds = 5;

std::string rss_of(int show, const std::string& artwork_url) {
    const feed::ParsedFeed f = test_support::big_library_feed(show, per_show);
    std::string out = fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
                                  "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"><channel><title>{}</title>"
                                  "<description>{}</description><itunes:author>{}</itunes:author>"
                                  "<itunes:image href=\"{}\"/>",
                                  f.title, f.description, f.author, artwork_url);
    for (const auto& e : f.episodes) {
        fmt::format_to(std::back_inserter(out),
                       "<item><title>{}</title><guid isPermaLink=\"false\">{}</guid>"
                       "<enclosure url=\"{}\" type=\"audio/mpeg\" length=\"1000\"/>"
                       "<itunes:duration>3600</itunes:duration>{}"
                       "<description><![CDATA[<p>Notes of {} with a <a href=\"https://example.com/\">link</a>.</p>]]>"
                       "</description></item>",
                       e.title, e.publisher_id, e.enclosure_url,
                       e.published_at ? fmt::format("<pubDate>{}</pubDate>", *e.published_at) : std::string(), e.title);
    }
    out += "</channel></rss>";
    return out;
}

std::string png_of(int show) {
    if (!artwork::image::ensure_started()) std::abort();
    std::vector<unsigned char> pixels(64 * 64 * 3, static_cast<unsigned char>(show * 2));
    artwork::image::ImagePtr img(vips_image_new_from_memory_copy(pixels.data(), pixels.size(), 64, 64, 3, VIPS_FORMAT_UCHAR));
    auto encoded = artwork::image::encode(*img, artwork::ArtworkFormat::Png);
    if (!encoded) std::abort();
    return *encoded;
}

// The feeds and their artwork, served by a child process until this ends.
class FeedServer {
public:
    FeedServer() {
        int ready[2];
        if (pipe(ready) != 0) std::abort();
        child_ = fork();
        if (child_ < 0) std::abort();
        if (child_ == 0) {
            close(ready[0]);
            test_support::ScriptedServer server;
            for (int show = 0; show < shows; ++show) {
                const std::string art = server.url(fmt::format("/art-{}.png", show));
                if (show < gone_feeds) {
                    server.on(fmt::format("/show-{}", show), test_support::HttpReply::status_only(404));
                    continue;
                }
                server.on(fmt::format("/show-{}", show), test_support::HttpReply::text(rss_of(show, art), "application/rss+xml"));
                server.on(fmt::format("/art-{}.png", show), test_support::HttpReply::text(png_of(show), "image/png"));
            }
            const std::string base = server.url("");
            if (write(ready[1], base.data(), base.size()) != static_cast<ssize_t>(base.size())) _exit(1);
            close(ready[1]);
            for (;;) pause();
        }
        close(ready[1]);
        char buffer[256];
        ssize_t n = 0;
        while ((n = read(ready[0], buffer, sizeof buffer)) > 0) base_.append(buffer, static_cast<std::size_t>(n));
        close(ready[0]);
        if (base_.empty()) std::abort();
    }
    ~FeedServer() {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
    std::string url(const std::string& path) const { return base_ + path; }

private:
    pid_t child_ = -1;
    std::string base_;
};

std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

struct RefreshedWindow {
    FeedServer server;
    std::unique_ptr<desktop::testing::DesktopFixture> f;

    RefreshedWindow() {
        ui::qt::ensure_gui_application("offscreen");
        f = std::make_unique<desktop::testing::DesktopFixture>(ui::Size{1220, 800}, ui::qt::real_text_shaper());
        std::string rows;
        for (int show = 0; show < shows; ++show)
            rows += fmt::format("{}('s{}', '{}', 'Show {}')", show ? ", " : "", show, server.url(fmt::format("/show-{}", show)), show);
        f->exec("INSERT INTO subscriptions (id, feed_url, title) VALUES " + rows + ";");
        f->start();
        f->run_jobs();
        f->poll();
        f->discard_jobs();
    }

    void refresh() {
        f->update([](Desktop& d, DesktopCx& cx) { desktop::refresh_all_feeds(d, cx); });
        // The refresh job, then whatever its results start (the artwork pass), until all is done.
        for (int round = 0; round < 16 && (f->pending_jobs() > 0 || f->d().refresh_outstanding > 0 || f->d().artwork_running);
             ++round) {
            f->run_jobs_on_a_thread();
            f->poll();
        }
        (void)f->player_commands();
        if (f->d().refresh_outstanding > 0 || f->d().artwork_running) {
            std::fprintf(stderr, "the refresh did not end\n");
            std::abort();
        }
    }
};

void BM_HeapAcrossRefreshes(benchmark::State& state) {
    RefreshedWindow w;
    const auto settling = state.range(0), measured = state.range(1);
    for (std::int64_t i = 0; i < settling; ++i) w.refresh();
    const std::size_t heap_before = heap_in_use(), rss_before = resident_bytes();
    std::size_t heap_after = heap_before, rss_after = rss_before;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < measured; ++i) w.refresh();
        heap_after = heap_in_use();
        rss_after = resident_bytes();
    }
    state.counters["growth_kib"] = (static_cast<double>(heap_after) - static_cast<double>(heap_before)) / 1024;
    state.counters["rss_growth_kib"] = (static_cast<double>(rss_after) - static_cast<double>(rss_before)) / 1024;
    state.counters["heap_mib"] = static_cast<double>(heap_after) / (1024 * 1024);
    state.counters["rss_mib"] = static_cast<double>(rss_after) / (1024 * 1024);
    state.counters["log_entries"] = static_cast<double>(w.f->d().store.db().change_log()->entries());
    state.counters["error_bytes"] = static_cast<double>(w.f->d().status.error ? w.f->d().status.error->size() : 0);
    state.counters["episodes"] = static_cast<double>(w.f->d().episodes.size());
}
BENCHMARK(BM_HeapAcrossRefreshes)->Args({100, 100})->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
