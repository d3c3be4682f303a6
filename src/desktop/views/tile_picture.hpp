#pragma once

// The cached artwork file a tile of `size` logical pixels shows at the window's scale: the
// smallest variant that is large enough, else the full file; none when nothing is cached. The
// answer comes from the root view's memo (state/artwork_paths.hpp), so drawing a frame does not
// look at the disk for every tile.

#include "desktop/desktop.hpp"

#include <optional>
#include <string>

namespace desktop::views {

template <class Path>
std::optional<std::string> tile_picture(const Desktop& d, const Path& path, float size) {
    return d.artwork_paths.file_for(path, artwork_pixel_size(d.scale_factor, size));
}

} // namespace desktop::views
