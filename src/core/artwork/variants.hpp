#pragma once

// Scaled copies of cached artwork at 128, 256 and 512 pixels, written beside the cache file,
// and the choice of the file a view loads for the size it draws at.

#include "base/error.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace artwork {

inline constexpr std::array<std::uint32_t, 3> ARTWORK_VARIANT_SIZES = {128, 256, 512};

// "cover.png" at 256 is "cover.256.png"; "cover" at 128 is "cover.128".
std::string variant_path(const std::string& path, std::uint32_t size);

// Writes the missing variants that are smaller than the image; returns how many it wrote.
[[nodiscard]] Result<std::uint32_t> make_variants(const std::string& path);

// The file to load for drawing at `size` pixels, judged by metadata alone.
std::optional<std::string> cached_path_for_size(const std::optional<std::string>& path, std::uint32_t size);

} // namespace artwork
