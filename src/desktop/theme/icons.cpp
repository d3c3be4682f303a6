/*
 * Looks up an icon's asset path by enum value; a value past the table gives an empty view.
 */
#include "desktop/theme/icons.hpp"

#include "ui/assets.hpp"

#include <cstddef>

namespace theme {

std::string_view icon_path(IconName icon) {
    auto paths = assets::icon_paths();
    auto index = static_cast<std::size_t>(icon);
    return index < paths.size() ? paths[index] : std::string_view();
}

} // namespace theme
