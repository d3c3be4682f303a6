/*
 * Runs episode downloads, either one that was asked for or a few pending ones during a refresh of
 * other libraries. A requested download goes through run_download, which holds the library's lock
 * around the transfer and returns the error, if there is one, in its result. The background run
 * loads the registry and passes each library to refresh_library, which fetches feeds, stores them
 * and then starts downloads on the same open store. Its errors are dropped, so the closing message
 * carries no outcome.
 */
#include "desktop/jobs/downloads.hpp"

#include "core/libraries/held_store.hpp"
#include "core/store/episodes.hpp"
#include "core/store/feed_store.hpp"
#include "core/store/store.hpp"
#include "feed/fetch.hpp"

#include <system_error>

namespace worker {

namespace {

// Copies the request into a job that names the library by path. The background run fills its job
// by hand instead: it passes an open store and has no progress map to report to.
downloads::EpisodeDownload episode_download(const DownloadRequest& request) {
    downloads::EpisodeDownload job;
    job.database_path = request.database_path;
    job.episode_id = request.episode_id;
    job.media_dir = request.media_dir;
    job.progress = request.progress;
    job.transfer = request.transfer;
    return job;
}

DownloadResult run_download(const DownloadRequest& request) {
    DownloadResult result{request.episode_id, std::nullopt};
    // The download's record is written to the end, so the library stays locked that long.
    auto hold = libraries::hold_library(request.database_path, libraries::desktop_lock_owner, {.create = false});
    // Without the lock the download is never started, so the progress entry has to be removed
    // here; otherwise the episode would go on looking as if it were downloading.
    if (!hold) {
        if (request.progress) request.progress->remove(request.episode_id);
        result.error = std::move(hold).error();
        return result;
    }
    auto done = downloads::run_episode_download(episode_download(request));
    // An empty `error` in the result means the download succeeded.
    if (!done) result.error = std::move(done).error();
    return result;
}

// Feeds come first and the download records are read afterwards, so the choice of downloads is
// made on the refreshed store. One held store spans both parts.
void refresh_library(const libraries::LibraryRegistry& registry, const libraries::LibraryEntry& entry,
                     const downloads::TransferOptions& transfer) {
    // The window's list may name a library removed since: its file is not made again, and the
    // run goes on with the next library. So it does past a library another process holds, which
    // refreshes it itself.
    auto held = libraries::open_held_store(entry.path);
    if (!held) return;
    Store* store = &held->store;
    // When the subscriptions cannot be listed, the feeds are skipped but pending downloads still
    // get their turn.
    if (auto subscriptions = store::subscriptions(*store, store::SubscriptionOrder::ByTitle)) {
        for (const auto& show : *subscriptions) {
            auto fetched = feed::fetch_feed(show.feed_url);
            // A feed that cannot be fetched leaves what is stored for that show as it was, and the
            // next show follows.
            if (!fetched) continue;
            // A refresh: a show unsubscribed in the window meanwhile is not brought back.
            (void)store::refresh_feed(*store, show.feed_url, *fetched);
        }
    }
    auto media_dir = libraries::media_dir_for(registry, entry);
    if (!media_dir) return;
    std::error_code ignored;
    // The non-throwing form is used because a failure here must not end the thread; the downloads
    // are tried regardless.
    std::filesystem::create_directories(*media_dir, ignored);
    auto records = downloads::all_downloads(*store);
    if (!records) return;
    std::size_t started = 0;
    for (const auto& record : *records) {
        if (started == background_downloads_per_library) break;
        if (record.status != downloads::DownloadStatus::Pending) continue;
        // Counted before the download runs, so failures use up the allowance too. With A, B and C
        // pending and a limit of 2, A and B are tried even if A fails, and C waits for a later
        // run.
        ++started;
        downloads::EpisodeDownload job;
        job.episode_id = record.episode_id;
        job.media_dir = *media_dir;
        job.transfer = transfer;
        (void)downloads::run_episode_download(*store, job); // recorded failed in that library
    }
}

} // namespace

void download_thread(const base::Sender<DownloadResult>& sender, const DownloadRequest& request) {
    (void)sender.send(run_download(request));
}

Result<void> start_download_thread(const Spawner& spawn, base::Sender<DownloadResult> sender, DownloadRequest request) {
    // These copies are made before `request` is moved into the work closure. The error closure
    // needs them to clear the progress entry and to name the episode in its result.
    auto progress = request.progress;
    std::string episode_id = request.episode_id;
    return spawn_one_message(
        spawn, std::move(sender), [request = std::move(request)] { return run_download(request); },
        [progress, episode_id](Error error) {
            if (progress) progress->remove(episode_id);
            return DownloadResult{episode_id, std::move(error)};
        });
}

// The registry is loaded once for the run, and without it no library is refreshed. The libraries
// then go one after another, so a slow feed delays those behind it.
void refresh_other_libraries(const BackgroundRefreshRequest& request) {
    auto registry = libraries::load_registry(request.default_database_path);
    if (!registry) return;
    for (const auto& entry : request.libraries) refresh_library(*registry, entry, request.transfer);
}

void background_refresh_thread(const base::Sender<BackgroundRefreshDone>& sender, const BackgroundRefreshRequest& request) {
    refresh_other_libraries(request);
    (void)sender.send(BackgroundRefreshDone{});
}

Result<void> start_background_refresh(const Spawner& spawn, base::Sender<BackgroundRefreshDone> sender,
                                      BackgroundRefreshRequest request) {
    // Both closures return the same empty message, so a run that failed to start or finish looks
    // to the receiver like one that ended.
    return spawn_one_message(
        spawn, std::move(sender),
        [request = std::move(request)] {
            refresh_other_libraries(request);
            return BackgroundRefreshDone{};
        },
        [](Error) { return BackgroundRefreshDone{}; });
}

} // namespace worker
