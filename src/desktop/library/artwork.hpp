#pragma once

// Artwork caching from the root view: the passes over the shows' and the shown episodes'
// artwork (one page job at a time) and the previews of directory artwork.

#include "core/artwork/cache.hpp"
#include "desktop/desktop.hpp"

#include <optional>
#include <string>
#include <vector>

namespace desktop {

// The episode ids whose artwork a pass over episodes takes at most.
inline constexpr std::size_t artwork_needs_limit = 256;

// Starts the first page of a wanted pass when none runs and a media folder is known: a pass
// over every show's artwork first, then one over the episodes in view.
void start_artwork_caching(Desktop& d);
// Starts one page job of a pass; none as the cursor starts the pass.
void start_artwork_pass(Desktop& d, std::optional<std::vector<std::string>> episode_ids,
                        std::optional<artwork::ArtworkCursor> cursor);
// The episodes whose artwork is wanted first: the selected and the playing one, the queue, the
// saved list and the visible list, each once, at most 256.
std::vector<std::string> artwork_needs(const Desktop& d);
// Asks for an episode pass when a needed episode is not covered by a finished pass yet.
void queue_missing_artwork(Desktop& d);
// Starts the preview workers for directory artwork, sized for a tile of `tile_size` logical px;
// addresses whose preview file exists are left out.
void search_artwork_previews(Desktop& d, std::vector<std::string> urls, float tile_size);
// The preview's pixel size for a tile: the logical size times the display scale, rounded up.
std::uint32_t preview_pixel_size(float tile_size, float scale_factor);

} // namespace desktop
