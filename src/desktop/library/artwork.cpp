/*
 * Decides when artwork is cached and for which episodes, and hands the work to worker jobs.
 * Callers set a wanted flag and call start_artwork_caching, which turns one flag into the first
 * page of a pass unless a pass is running. A flag set while a pass runs, or while the library is
 * unusable, stays set for a later call. Previews take a separate way and do not look at those
 * flags.
 */
#include "desktop/library/artwork.hpp"

#include "desktop/frame/library_load.hpp"
#include "desktop/jobs/artwork.hpp"

#include <cmath>
#include <filesystem>
#include <limits>
#include <unordered_set>

namespace desktop {

void start_artwork_caching(Desktop& d) {
    if (d.artwork_running) return;
    // A damaged library, or one being checked, has its passes once it reads whole.
    if (!library_usable(d)) return;
    // Without a media folder the wishes are dropped, not kept, so a folder chosen later needs the
    // flags set anew.
    if (!d.media_dir) {
        d.artwork_full_pass_wanted = false;
        d.artwork_needs_pass_wanted = false;
        return;
    }
    // One call starts one pass. When both flags are set, the one for the needed episodes stays set
    // until a later call.
    if (d.artwork_full_pass_wanted) {
        d.artwork_full_pass_wanted = false;
        start_artwork_pass(d, std::nullopt, std::nullopt);
    } else if (d.artwork_needs_pass_wanted) {
        d.artwork_needs_pass_wanted = false;
        auto needs = artwork_needs(d);
        if (needs.empty()) return;
        start_artwork_pass(d, std::move(needs), std::nullopt);
    }
}

void start_artwork_pass(Desktop& d, std::optional<std::vector<std::string>> episode_ids,
                        std::optional<artwork::ArtworkCursor> cursor) {
    if (!d.media_dir || !library_usable(d)) return;
    d.artwork_running = true;
    worker::ArtworkCacheRequest request;
    request.database_path = d.db_path;
    request.media_dir = *d.media_dir;
    request.episode_ids = std::move(episode_ids);
    request.batch.cursor = std::move(cursor);
    request.batch.limit = worker::artwork_page_size;
    (void)worker::start_artwork_cache(d.deps.spawn, d.artwork_cache.sender(), std::move(request));
}

std::vector<std::string> artwork_needs(const Desktop& d) {
    std::vector<std::string> needs;
    // The views point at the strings held by Desktop, not at the copies in `needs`, which may move
    // when the vector grows.
    std::unordered_set<std::string_view> seen;
    auto offer = [&](const std::string& id) {
        if (needs.size() >= artwork_needs_limit || id.empty() || !seen.insert(id).second) return;
        needs.push_back(id);
    };
    if (d.selected_episode) offer(*d.selected_episode);
    if (d.audio.episode_id) offer(*d.audio.episode_id);
    for (const auto& id : d.queue_ids) offer(id);
    for (const auto& id : d.saved_ids) offer(id);
    for (const auto& row : d.episode_list) {
        // offer() would refuse further ids anyway; leaving the loop spares a walk through a long
        // list.
        if (needs.size() >= artwork_needs_limit) break;
        offer(row.id);
    }
    return needs;
}

void queue_missing_artwork(Desktop& d) {
    if (d.subscriptions.empty()) return;
    const auto needs = artwork_needs(d);
    if (needs.empty()) return;
    // A single uncovered id is enough to ask for a pass, and that pass takes the whole list of
    // needs again.
    const bool covered = !d.artwork_covered_ids.empty() &&
                         std::all_of(needs.begin(), needs.end(), [&](const std::string& id) { return d.artwork_covered_ids.contains(id); });
    if (covered) return;
    d.artwork_needs_pass_wanted = true;
    start_artwork_caching(d);
}

// A tile of 33 at a scale of 1.25 is 41.25 pixels, which gives 42. A scale that is zero, negative
// or not finite counts as 1.
std::uint32_t preview_pixel_size(float tile_size, float scale_factor) {
    const double scale = std::isfinite(scale_factor) && scale_factor > 0 ? scale_factor : 1.0;
    const double pixels = std::ceil(static_cast<double>(tile_size) * scale);
    // NaN fails every ordered comparison, so it needs its own test. Both bounds are checked before
    // the cast, since converting a double outside the target's range is undefined.
    if (std::isnan(pixels) || pixels < 1) return 1;
    if (pixels >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(pixels);
}

void search_artwork_previews(Desktop& d, std::vector<std::string> urls, float tile_size) {
    if (!d.media_dir) return;
    const std::uint32_t pixels = preview_pixel_size(tile_size, d.scale_factor);
    // symlink_status does not follow links, so a link in the file's place counts as missing, as
    // does a path that cannot be read. The size is not compared: an existing preview is kept when
    // the tile or scale has changed.
    std::erase_if(urls, [&](const std::string& url) {
        auto it = d.artwork_preview_files.find(url);
        if (it == d.artwork_preview_files.end()) return false;
        std::error_code ec;
        return std::filesystem::is_regular_file(std::filesystem::symlink_status(it->second, ec));
    });
    if (urls.empty()) return;
    (void)worker::start_artwork_previews(d.deps.spawn, d.artwork_previews.sender(), *d.media_dir, std::move(urls), pixels);
}

} // namespace desktop
