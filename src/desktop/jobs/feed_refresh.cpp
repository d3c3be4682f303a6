#include "desktop/jobs/feed_refresh.hpp"

#include "feed/fetch.hpp"

#include <memory>

namespace worker {

namespace {
// How far a refresh got: the addresses before `reported` have their result.
struct RefreshProgress {
    std::vector<std::string> feed_urls;
    std::size_t reported = 0;
    bool stopped = false; // a send failed: nobody listens any more
};

void run_refresh(const base::Sender<FeedRefreshResult>& sender, RefreshProgress& progress) {
    while (progress.reported < progress.feed_urls.size()) {
        const std::string& url = progress.feed_urls[progress.reported];
        FeedRefreshResult result{url, feed::fetch_feed(url)};
        ++progress.reported;
        if (!sender.send(std::move(result))) {
            progress.stopped = true;
            return;
        }
    }
}
PreviewFeedResult preview_result(const std::string& feed_url, std::uint64_t request) {
    auto fetched = feed::fetch_feed(feed_url);
    if (!fetched) return {request, base::fail(std::move(fetched).error())};
    PreviewFeed preview;
    preview.finished = feed::finish_feed(*fetched);
    preview.feed = std::move(*fetched);
    return {request, std::move(preview)};
}
} // namespace

void feed_refresh_thread(const base::Sender<FeedRefreshResult>& sender, const std::vector<std::string>& feed_urls) {
    RefreshProgress progress{feed_urls};
    run_refresh(sender, progress);
}

void show_preview_thread(const base::Sender<PreviewFeedResult>& sender, const std::string& feed_url,
                         std::uint64_t request) {
    (void)sender.send(preview_result(feed_url, request));
}

Result<void> start_feed_refresh(const Spawner& spawn, base::Sender<FeedRefreshResult> sender,
                                std::vector<std::string> feed_urls) {
    auto progress = std::make_shared<RefreshProgress>(RefreshProgress{std::move(feed_urls)});
    Job job;
    job.run = [sender, progress] { run_refresh(sender, *progress); };
    job.fail = [sender, progress](Error error) {
        if (progress->stopped) return;
        for (; progress->reported < progress->feed_urls.size(); ++progress->reported)
            if (!sender.send({progress->feed_urls[progress->reported], base::fail(error)})) return;
    };
    return launch(spawn, std::move(job));
}

Result<void> start_show_preview(const Spawner& spawn, base::Sender<PreviewFeedResult> sender, std::string feed_url,
                                std::uint64_t request) {
    return spawn_one_message(
        spawn, std::move(sender), [feed_url = std::move(feed_url), request] { return preview_result(feed_url, request); },
        [request](Error error) { return PreviewFeedResult{request, base::fail(std::move(error))}; });
}

} // namespace worker
