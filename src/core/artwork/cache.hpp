#pragma once

// The artwork cache: one validated local file per artwork URL that a show or an episode names,
// recorded in artwork_cache, filled in small resumable passes and pruned when nothing names a
// URL any more.

#include "base/error.hpp"
#include "core/store/store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace artwork {

inline constexpr std::uint32_t MAX_ARTWORK_BATCH = 32;
inline constexpr std::size_t MAX_EPISODE_IDS_PER_PASS = 256;

struct ArtworkCursor {
    std::optional<std::vector<std::string>> scope_episode_ids; // none: every subscription
    std::optional<std::string> after_url;
    std::optional<std::string> cleanup_after;
    bool urls_done = false;
    bool operator==(const ArtworkCursor&) const = default;
};

struct ArtworkBatchRequest {
    std::optional<ArtworkCursor> cursor; // none for the first call of a pass
    std::uint32_t limit = 8;
};

struct ArtworkBatchOutcome {
    std::vector<std::pair<std::string, std::string>> failures; // (url, whole error chain)
    std::vector<std::string> cleanup_failures;
    std::optional<ArtworkCursor> next_cursor; // none when the pass is complete
    std::uint32_t downloaded = 0;
    std::uint32_t reused = 0;
    std::uint32_t variants_written = 0;
    std::uint32_t skipped = 0;
    bool has_more = false;
};

[[nodiscard]] Result<ArtworkBatchOutcome> cache_artwork_batch(Store& store, const std::string& media_dir,
                                                              const std::optional<std::vector<std::string>>& episode_ids,
                                                              const ArtworkBatchRequest& request);

// A pass over the artwork of a set of episodes (at most 256 ids; sorted and de-duplicated).
[[nodiscard]] Result<ArtworkBatchOutcome> cache_episode_artwork(Store& store, const std::string& media_dir,
                                                                const std::vector<std::string>& episode_ids,
                                                                const ArtworkBatchRequest& request);

// Whether a row in the pass's scope still names the URL.
[[nodiscard]] Result<bool> still_referenced(const std::optional<std::vector<std::string>>& episode_ids, Store& store,
                                            const std::string& url);

// A usable file whose first 64 bytes carry a PNG, JPEG or WebP signature; nothing is decoded.
bool cached_file_is_valid(const std::string& path);

// The first usable of two cached paths, normalised.
std::optional<std::string> pick_cached_artwork(const std::optional<std::string>& first,
                                               const std::optional<std::string>& second);

// Inside the caller's transaction: drops rows of URLs nothing names and queues their files.
[[nodiscard]] Result<void> prune_unreferenced(Store& store);

// Deletes the 128, 256 and 512 variants (errors ignored), then the file itself. Only an image
// file has variants: the deletion queue also holds downloaded episodes, which sit in a folder the
// user chose, and a user's "talk.128.mp3" beside our "talk.mp3" is not ours to delete.
[[nodiscard]] Result<void> remove_cached_file(const std::string& path);

} // namespace artwork
