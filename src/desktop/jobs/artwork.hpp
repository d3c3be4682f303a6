#pragma once

// Artwork on disk for the views: local previews of directory shows (four threads sharing one
// queue per request) and the library's artwork cache, one page per thread.

#include "base/channel.hpp"
#include "core/artwork/cache.hpp"
#include "desktop/jobs/results.hpp"
#include "desktop/jobs/spawn.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace worker {

// The addresses of one preview request, taken one at a time by its workers.
class PreviewQueue {
public:
    explicit PreviewQueue(std::vector<std::string> urls) : urls_(urls.begin(), urls.end()) {}
    std::optional<std::string> take();

private:
    std::mutex mutex_;
    std::deque<std::string> urls_;
};

inline constexpr unsigned preview_workers = 4;
// The page size of every artwork page the desktop asks for.
inline constexpr std::uint32_t artwork_page_size = 8;

// The directory names the size of its artwork in the path; small tiles ask for the small file.
std::string preview_url_for_size(std::string url, std::uint32_t pixel_size);

// Takes addresses until the queue is empty; one message per preview made, none for a failure.
void artwork_preview_thread(const base::Sender<ArtworkPreviewResult>& sender, const std::filesystem::path& media_dir,
                            PreviewQueue& queue, std::uint32_t pixel_size);
// Starts the four workers of one request; fails only when none could start.
[[nodiscard]] Result<void> start_artwork_previews(const Spawner& spawn, base::Sender<ArtworkPreviewResult> sender,
                                                  std::filesystem::path media_dir, std::vector<std::string> urls,
                                                  std::uint32_t pixel_size);

struct ArtworkCacheRequest {
    std::filesystem::path database_path;
    std::filesystem::path media_dir;
    std::optional<std::vector<std::string>> episode_ids; // none: the artwork of every show
    artwork::ArtworkBatchRequest batch;                  // the previous page's cursor, or none
};

ArtworkCacheResult cache_artwork_page(const ArtworkCacheRequest& request);
void artwork_cache_thread(const base::Sender<ArtworkCacheResult>& sender, const ArtworkCacheRequest& request);
[[nodiscard]] Result<void> start_artwork_cache(const Spawner& spawn, base::Sender<ArtworkCacheResult> sender,
                                               ArtworkCacheRequest request);

} // namespace worker
