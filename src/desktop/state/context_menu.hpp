#pragma once

// The open context menu: a show's menu, or the sleep-timer menu when it belongs to no show.

#include "ui/geometry.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace desktop {

struct ContextMenuState {
    std::optional<std::string> show;      // subscription id; none for the sleep-timer menu
    ui::Point position;                   // anchor in window coordinates
    std::optional<std::size_t> selected;  // the keyboard-selected item
};

} // namespace desktop
