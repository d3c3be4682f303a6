#include "desktop/state/artwork_paths.hpp"

#include "core/artwork/variants.hpp"

#include <cmath>
#include <limits>

namespace desktop {

namespace {

// Far more paths than a library shows at once; past it the memo starts over.
constexpr std::size_t max_paths = 50'000;

} // namespace

std::uint32_t artwork_pixel_size(float scale, float size) {
    if (!std::isfinite(scale) || scale <= 0) scale = 1;
    // In single precision, as the window's scale is kept.
    const float pixels = std::ceil(scale * size);
    if (!(pixels >= 1)) return 1;
    if (pixels >= static_cast<float>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(pixels);
}

std::optional<std::string> ArtworkPaths::file_for(const std::filesystem::path* path, std::uint32_t pixels) const {
    if (!path) return std::nullopt;
    const std::string& key = path->native();
    auto it = memo_.find(std::string_view(key));
    if (it == memo_.end()) {
        if (memo_.size() >= max_paths) memo_.clear();
        it = memo_.emplace(key, Answers{}).first;
    }
    for (const auto& [size, file] : it->second)
        if (size == pixels) return file;
    auto file = artwork::cached_path_for_size(std::optional<std::string>(key), pixels);
    it->second.emplace_back(pixels, file);
    return file;
}

} // namespace desktop
