#pragma once

// The Browse view's state: the genres chosen so far (innermost last), the loaded chart and its
// failure, and the grid's scroll.

#include "core/services/directory.hpp"
#include "ui/handles.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

struct BrowseState {
    std::vector<std::uint32_t> genre_stack;          // directory genre ids, outermost first
    std::vector<directory::ChartShow> chart_entries; // the loaded chart, in chart order
    std::optional<std::string> chart_error;          // the failed chart's whole error chain
    ui::ScrollHandle scroll;                         // the Browse grid
};

} // namespace desktop
