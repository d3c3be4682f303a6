#pragma once

// The program's embedded icons: 26 SVG documents compiled in from icons/, served by exact path
// ("icons/play.svg"). The order of the table is the order of IconName.

#include "ui/platform.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace assets {

inline constexpr std::size_t icon_count = 26;

// The icon paths in table order.
std::span<const std::string_view> icon_paths();
// The SVG document for a path: exact, case-sensitive byte comparison; nothing when unknown.
std::optional<std::span<const std::byte>> load(std::string_view path);
// Paths that begin with the prefix, in table order (all 26 for the empty prefix).
std::vector<std::string> list(std::string_view prefix);

// The application's own icon (an SVG document of its own, not one of the 26), for the window.
std::string_view application_icon();

// The asset source the application installs.
class EmbeddedAssets final : public ui::AssetSource {
public:
    std::optional<std::span<const std::byte>> load(std::string_view path) const override { return assets::load(path); }
    std::vector<std::string> list(std::string_view prefix) const override { return assets::list(prefix); }
};

} // namespace assets
