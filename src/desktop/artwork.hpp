#pragma once

// Artwork caching from the root view: the passes over the shows' and the shown episodes'
// artwork (one page job at a time) and the previews of directory artwork.

#include "core/artwork/cache.hpp"
#include "desktop/desktop.hpp"

#include <optional>
#include <string>
#include <vector>

namespace desktop {

// Starts the first page of a wanted pass when none runs and a media folder is known.
void start_artwork_caching(Desktop& d);
// Starts one page job of a pass.
void start_artwork_pass(Desktop& d, std::optional<std::vector<std::string>> episode_ids, artwork::ArtworkCursor cursor);
// Starts caching for the shown episodes whose artwork is missing and not yet attempted.
void queue_missing_artwork(Desktop& d);
// Starts the preview workers for directory artwork, sized for a tile of `tile_size` logical px.
void search_artwork_previews(Desktop& d, std::vector<std::string> urls, float tile_size);

} // namespace desktop
