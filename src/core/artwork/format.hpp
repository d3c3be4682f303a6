#pragma once

// What counts as artwork: PNG, JPEG or WebP told by the file signature, 1 byte to 5 MiB,
// decodable within 4096 x 4096 pixels and 64 MiB.

#include "base/error.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace artwork {

enum class ArtworkFormat { Png, Jpeg, WebP };

inline constexpr std::uint64_t MAX_ARTWORK_BYTES = 5'242'880;
inline constexpr int MAX_DECODE_WIDTH = 4096;
inline constexpr int MAX_DECODE_HEIGHT = 4096;
inline constexpr std::uint64_t MAX_DECODE_BYTES = 67'108'864;

// File extension that names cache files of the kind: "png", "jpg" or "webp".
std::string_view extension(ArtworkFormat format);

using Bytes = std::span<const std::uint8_t>;
inline Bytes as_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

[[nodiscard]] Result<ArtworkFormat> sniff_format(Bytes bytes);

// Size, signature, declared Content-Type and a full decode under the limits, in that order.
[[nodiscard]] Result<ArtworkFormat> validate_artwork(Bytes bytes, const std::optional<std::string>& content_type);

// The normalised path when it names a regular file of 1 byte to 5 MiB; contents are not read.
std::optional<std::string> is_usable_cache_file(const std::string& path);

} // namespace artwork
