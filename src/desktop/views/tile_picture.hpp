#pragma once

// The cached artwork file a tile of `size` logical pixels shows at the window's scale: the
// smallest variant that is large enough, else the full file; none when nothing is cached.

#include "core/artwork/variants.hpp"
#include "core/store/episodes.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace desktop::views {

// ceil(size × scale), at least 1, saturated; a scale that is not a positive finite number is 1.
inline std::uint32_t tile_pixels(float size, float scale) {
    if (!std::isfinite(scale) || scale <= 0) scale = 1;
    const float pixels = std::ceil(scale * size);
    if (!(pixels >= 1)) return 1;
    if (pixels >= static_cast<float>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(pixels);
}

inline std::optional<std::string> tile_picture(const std::optional<std::filesystem::path>& path, float size, float scale) {
    if (!path) return std::nullopt;
    return artwork::cached_path_for_size(path->string(), tile_pixels(size, scale));
}
inline std::optional<std::string> tile_picture(const store::SharedPath& path, float size, float scale) {
    if (!path) return std::nullopt;
    return artwork::cached_path_for_size(path->string(), tile_pixels(size, scale));
}

} // namespace desktop::views
