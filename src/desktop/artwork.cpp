#include "desktop/artwork.hpp"

namespace desktop {

// Filled in later: the artwork passes and previews.
void start_artwork_caching(Desktop& d) {
    if (!d.media_dir) {
        d.artwork_full_pass_wanted = false;
        d.artwork_needs_pass_wanted = false;
    }
}

// Filled in later.
void start_artwork_pass(Desktop&, std::optional<std::vector<std::string>>, artwork::ArtworkCursor) {}

// Filled in later.
void queue_missing_artwork(Desktop&) {}

// Filled in later.
void search_artwork_previews(Desktop&, std::vector<std::string>, float) {}

} // namespace desktop
