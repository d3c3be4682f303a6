#include "desktop/jobs/feed_refresh.hpp"

#include "core/store/feed_store.hpp"
#include "feed/fetch.hpp"

#include <memory>

namespace worker {

FeedRefreshResult store_fetched_feed(Store& store, const std::filesystem::path& database_path, std::string feed_url,
                                     feed::ParsedFeed fetched) {
    auto stored = store::store_feed(store, feed_url, fetched);
    // The window shows this chain as the reason; the show's title already names the feed.
    if (!stored) return {std::move(feed_url), base::fail(std::move(stored).error().context("store feed")), true, database_path};
    return {std::move(feed_url),
            StoredFeed{std::move(stored->subscription_id), std::move(fetched.title), fetched.episodes.size(),
                       fetched.skipped_items, std::move(stored->sync_state_error)},
            false, database_path};
}

namespace {
// What a store of `fetched` answers: the fetch's error as it is, else the store's outcome on the
// connection, which is opened at the first feed to store and kept (or why it could not be).
FeedRefreshResult store_outcome(std::optional<Result<Store>>& store, const std::filesystem::path& database_path,
                                std::string feed_url, Result<feed::ParsedFeed> fetched) {
    if (!fetched) return {std::move(feed_url), base::fail(std::move(fetched).error()), false, database_path};
    if (!store) store.emplace(Store::open(database_path));
    if (!*store) return {std::move(feed_url), base::fail((*store).error()), true, database_path};
    return store_fetched_feed(**store, database_path, std::move(feed_url), std::move(*fetched));
}

// How far a refresh got: the addresses before `reported` have their result.
struct RefreshProgress {
    std::filesystem::path database_path;
    std::vector<std::string> feed_urls;
    std::size_t reported = 0;
    bool stopped = false; // a send failed: nobody listens any more
};

void run_refresh(const base::Sender<FeedRefreshResult>& sender, RefreshProgress& progress) {
    // One connection for the whole run; a library that cannot be opened fails each store with
    // that error.
    std::optional<Result<Store>> store;
    while (progress.reported < progress.feed_urls.size()) {
        const std::string& url = progress.feed_urls[progress.reported];
        FeedRefreshResult result = store_outcome(store, progress.database_path, url, feed::fetch_feed(url));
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

void feed_refresh_thread(const base::Sender<FeedRefreshResult>& sender, const std::filesystem::path& database_path,
                         const std::vector<std::string>& feed_urls) {
    RefreshProgress progress{database_path, feed_urls};
    run_refresh(sender, progress);
}

void show_preview_thread(const base::Sender<PreviewFeedResult>& sender, const std::string& feed_url,
                         std::uint64_t request) {
    (void)sender.send(preview_result(feed_url, request));
}

Result<void> start_feed_refresh(const Spawner& spawn, base::Sender<FeedRefreshResult> sender,
                                std::filesystem::path database_path, std::vector<std::string> feed_urls) {
    auto progress = std::make_shared<RefreshProgress>(RefreshProgress{std::move(database_path), std::move(feed_urls)});
    Job job;
    job.run = [sender, progress] { run_refresh(sender, *progress); };
    job.fail = [sender, progress](Error error) {
        if (progress->stopped) return;
        for (; progress->reported < progress->feed_urls.size(); ++progress->reported)
            if (!sender.send({progress->feed_urls[progress->reported], base::fail(error), false, progress->database_path}))
                return;
    };
    return launch(spawn, std::move(job));
}

Result<void> start_feed_store(const Spawner& spawn, base::Sender<FeedRefreshResult> sender,
                              std::filesystem::path database_path, std::string feed_url, feed::ParsedFeed feed) {
    auto fetched = std::make_shared<feed::ParsedFeed>(std::move(feed));
    return spawn_one_message(
        spawn, std::move(sender),
        [database_path, feed_url, fetched] {
            std::optional<Result<Store>> store;
            return store_outcome(store, database_path, feed_url, std::move(*fetched));
        },
        [database_path, feed_url](Error error) {
            return FeedRefreshResult{feed_url, base::fail(std::move(error)), false, database_path};
        });
}

Result<void> start_show_preview(const Spawner& spawn, base::Sender<PreviewFeedResult> sender, std::string feed_url,
                                std::uint64_t request) {
    return spawn_one_message(
        spawn, std::move(sender), [feed_url = std::move(feed_url), request] { return preview_result(feed_url, request); },
        [request](Error error) { return PreviewFeedResult{request, base::fail(std::move(error))}; });
}

} // namespace worker
