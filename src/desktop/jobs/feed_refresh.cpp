#include "desktop/jobs/feed_refresh.hpp"

#include "core/libraries/held_store.hpp"
#include "core/store/episodes.hpp"
#include "core/store/feed_store.hpp"
#include "feed/fetch.hpp"

#include <memory>
#include <system_error>

namespace worker {

namespace {

// A result with nothing stored and nothing to say: the window only counts it off.
FeedRefreshResult passed_over(std::string feed_url, const std::filesystem::path& database_path, std::string why) {
    FeedRefreshResult result{std::move(feed_url), base::fail(std::move(why)), false, database_path};
    result.passed_over = true;
    return result;
}

} // namespace

FeedRefreshResult store_fetched_feed(Store& store, const std::filesystem::path& database_path, std::string feed_url,
                                     feed::ParsedFeed fetched, FeedStoreKind kind) {
    Result<std::optional<store::StoreFeedOutcome>> stored = std::optional<store::StoreFeedOutcome>();
    if (kind == FeedStoreKind::Update) {
        stored = store::refresh_feed(store, feed_url, fetched);
    } else if (auto subscribed = store::store_feed(store, feed_url, fetched)) {
        stored = std::optional(std::move(*subscribed));
    } else {
        stored = base::fail(std::move(subscribed).error());
    }
    // The window shows this chain as the reason; the show's title already names the feed.
    if (!stored) return {std::move(feed_url), base::fail(std::move(stored).error().context("store feed")), true, database_path};
    if (!*stored) return passed_over(std::move(feed_url), database_path, "the show is no longer in the library");
    StoredFeed feed{std::move((*stored)->subscription_id), std::move(fetched.title), fetched.episodes.size(),
                    fetched.skipped_items, std::move((*stored)->sync_state_error)};
    if (kind == FeedStoreKind::Subscribe) {
        if (auto newest = store::show_episodes(store, feed.subscription_id, true); !newest) {
            feed.newest_episode = base::fail(std::move(newest).error());
        } else if (!newest->empty()) {
            feed.newest_episode = std::optional(std::move(newest->front().id));
        }
    }
    return {std::move(feed_url), std::move(feed), false, database_path};
}

namespace {

// The run's connection to its library, opened at the first feed to store and kept (or why it
// could not be), with the library's lock held for as long: a library left in the window while
// its feeds are stored stays locked until the run ends. Never made anew: a library removed
// while its refresh runs stays removed, and the rest of the run is passed over.
struct RunStore {
    std::optional<Result<libraries::HeldStore>> store;
    bool gone = false;
};

// What a store of `fetched` answers: the fetch's error as it is, else the store's outcome.
FeedRefreshResult store_outcome(RunStore& run, const std::filesystem::path& database_path, std::string feed_url,
                                Result<feed::ParsedFeed> fetched, FeedStoreKind kind) {
    if (!fetched) return {std::move(feed_url), base::fail(std::move(fetched).error()), false, database_path};
    if (!run.store) {
        run.store.emplace(libraries::open_held_store(database_path));
        std::error_code ec;
        run.gone = !*run.store && !std::filesystem::exists(database_path, ec) && !ec;
        if (run.gone) return passed_over(std::move(feed_url), database_path, "the library was removed");
    }
    if (!*run.store) return {std::move(feed_url), base::fail((*run.store).error()), true, database_path};
    return store_fetched_feed((*run.store)->store, database_path, std::move(feed_url), std::move(*fetched), kind);
}

// How far a refresh got: the addresses before `reported` have their result.
struct RefreshProgress {
    std::filesystem::path database_path;
    std::vector<std::string> feed_urls;
    std::unordered_set<std::string> listed; // shows the library held at the start: only updated
    std::size_t reported = 0;
    bool stopped = false; // a send failed: nobody listens any more
};

void run_refresh(const base::Sender<FeedRefreshResult>& sender, RefreshProgress& progress) {
    // One connection for the whole run; a library that cannot be opened fails each store with
    // that error.
    RunStore run;
    while (progress.reported < progress.feed_urls.size()) {
        const std::string& url = progress.feed_urls[progress.reported];
        const FeedStoreKind kind = progress.listed.contains(url) ? FeedStoreKind::Update : FeedStoreKind::Subscribe;
        // A removed library's feeds are fetched no more.
        FeedRefreshResult result = run.gone ? passed_over(url, progress.database_path, "the library was removed")
                                            : store_outcome(run, progress.database_path, url, feed::fetch_feed(url), kind);
        ++progress.reported;
        // The lock is let go before the last answer, so that the window that takes it up finds
        // the library free.
        if (progress.reported == progress.feed_urls.size()) run = RunStore{};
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
                         const std::vector<std::string>& feed_urls, const std::unordered_set<std::string>& listed) {
    RefreshProgress progress{database_path, feed_urls, listed};
    run_refresh(sender, progress);
}

void show_preview_thread(const base::Sender<PreviewFeedResult>& sender, const std::string& feed_url,
                         std::uint64_t request) {
    (void)sender.send(preview_result(feed_url, request));
}

Result<void> start_feed_refresh(const Spawner& spawn, base::Sender<FeedRefreshResult> sender,
                                std::filesystem::path database_path, std::vector<std::string> feed_urls,
                                std::unordered_set<std::string> listed) {
    auto progress = std::make_shared<RefreshProgress>(
        RefreshProgress{std::move(database_path), std::move(feed_urls), std::move(listed)});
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
            RunStore run;
            return store_outcome(run, database_path, feed_url, std::move(*fetched), FeedStoreKind::Subscribe);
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
