/*
 * Runs two kinds of artwork job off the caller's thread. A preview request puts its addresses in
 * one queue that several workers drain, each sending a message per preview made. A cache request
 * handles one page on one thread and sends a single result, failed or not, which carries the
 * request's ids and database path back.
 */
#include "desktop/jobs/artwork.hpp"

#include "core/artwork/preview.hpp"
#include "core/libraries/held_store.hpp"
#include "core/store/store.hpp"

namespace worker {

std::optional<std::string> PreviewQueue::take() {
    // The lock covers both the empty check and the removal, so no two workers take the same entry.
    std::lock_guard lock(mutex_);
    if (urls_.empty()) return std::nullopt;
    std::string url = std::move(urls_.front());
    urls_.pop_front();
    return url;
}

std::string preview_url_for_size(std::string url, std::uint32_t pixel_size) {
    // Exactly 200 still gets the small file: at 200, "/600x600bb.jpg" becomes "/200x200bb.jpg"; at
    // 201 it stays.
    if (pixel_size > 200) return url;
    constexpr std::string_view large = "/600x600bb.", small = "/200x200bb.";
    for (std::size_t at = url.find(large); at != std::string::npos; at = url.find(large, at + small.size()))
        url.replace(at, large.size(), small);
    return url;
}

void artwork_preview_thread(const base::Sender<ArtworkPreviewResult>& sender, const std::filesystem::path& media_dir,
                            PreviewQueue& queue, std::uint32_t pixel_size) {
    while (auto url = queue.take()) {
        // Only the fetch uses the rewritten address; the result carries the one requested, so the
        // receiver can match it.
        auto path = artwork::fetch_preview(media_dir, preview_url_for_size(*url, pixel_size));
        if (!path) continue; // no preview for this one; a later request asks again
        if (!sender.send({std::move(*url), std::move(*path)})) return;
    }
}

Result<void> start_artwork_previews(const Spawner& spawn, base::Sender<ArtworkPreviewResult> sender,
                                    std::filesystem::path media_dir, std::vector<std::string> urls,
                                    std::uint32_t pixel_size) {
    // Each job holds a share of the queue, which therefore outlives this call.
    auto queue = std::make_shared<PreviewQueue>(std::move(urls));
    std::optional<Error> last_error;
    unsigned started = 0;
    for (unsigned i = 0; i < preview_workers; ++i) {
        Job job;
        job.run = [sender, media_dir, queue, pixel_size] { artwork_preview_thread(sender, media_dir, *queue, pixel_size); };
        job.fail = [](Error) {}; // previews fail silently
        if (auto ok = launch(spawn, std::move(job)); ok)
            ++started;
        else
            last_error = std::move(ok).error();
    }
    // One running worker is enough to drain the queue, so errors from the others are dropped.
    if (started == 0 && last_error) return base::fail(std::move(*last_error));
    return {};
}

ArtworkCacheResult cache_artwork_page(const ArtworkCacheRequest& request) {
    // TRY returns from this lambda, so a failed open becomes the outcome and still reaches the
    // sender with its ids and path.
    auto outcome = [&]() -> Result<artwork::ArtworkBatchOutcome> {
        auto held = TRY(libraries::open_held_store(request.database_path));
        Store& store = held.store;
        const std::string media_dir = request.media_dir.string();
        if (request.episode_ids) return artwork::cache_episode_artwork(store, media_dir, *request.episode_ids, request.batch);
        return artwork::cache_artwork_batch(store, media_dir, std::nullopt, request.batch);
    }();
    return {request.episode_ids, std::move(outcome), request.database_path};
}

void artwork_cache_thread(const base::Sender<ArtworkCacheResult>& sender, const ArtworkCacheRequest& request) {
    (void)sender.send(cache_artwork_page(request));
}

Result<void> start_artwork_cache(const Spawner& spawn, base::Sender<ArtworkCacheResult> sender,
                                 ArtworkCacheRequest request) {
    // Copied before the request moves into the work closure, because the failure callback needs
    // them too.
    auto ids = request.episode_ids;
    auto path = request.database_path;
    return spawn_one_message(
        spawn, std::move(sender), [request = std::move(request)] { return cache_artwork_page(request); },
        [ids = std::move(ids), path = std::move(path)](Error error) mutable {
            return ArtworkCacheResult{std::move(ids), base::fail(std::move(error)), std::move(path)};
        },
        "artwork pass");
}

} // namespace worker
