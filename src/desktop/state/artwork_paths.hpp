#pragma once

// Which cached artwork file a tile shows. artwork::cached_path_for_size looks at the files on
// disk, which a frame cannot afford for every tile it draws, so the answers are remembered per
// path and pixel size until artwork arrives (the poll clears them when an artwork job answers).
//
//     auto file = d.artwork_paths.file_for(row.artwork_path, artwork_pixel_size(d.scale_factor, 52));

#include "core/store/episodes.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace desktop {

// The device pixels a tile of `size` logical pixels asks for: the size times the scale, rounded
// up, at least 1, saturating at the largest 32-bit value. A scale that is not a finite number
// above 0 counts as 1.
std::uint32_t artwork_pixel_size(float scale, float size);

class ArtworkPaths {
public:
    // The file to show for the cached artwork `path` at `pixels`; none without a path or when
    // the cache has no usable file. Asks the cache once per path and size until clear().
    std::optional<std::string> file_for(const std::filesystem::path* path, std::uint32_t pixels) const;
    std::optional<std::string> file_for(const std::optional<std::filesystem::path>& path, std::uint32_t pixels) const {
        return file_for(path ? &*path : nullptr, pixels);
    }
    std::optional<std::string> file_for(const store::SharedPath& path, std::uint32_t pixels) const {
        return file_for(path ? &*path : nullptr, pixels);
    }
    // Forgets every answer; the next frame asks the cache again.
    void clear() { memo_.clear(); }
    std::size_t size() const { return memo_.size(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using Answers = std::vector<std::pair<std::uint32_t, std::optional<std::string>>>;
    // A cache of answers: filling it does not change what the root view shows.
    mutable std::unordered_map<std::string, Answers, Hash, std::equal_to<>> memo_;
};

} // namespace desktop
