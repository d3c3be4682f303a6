#pragma once

// The flex layout solver. Sizes are border-box sizes; percentages resolve against the parent's
// content box. Automatic minimum sizes follow the content (the min-content width along rows,
// the content height along columns), except for items that clip or truncate, which may shrink
// to nothing.

#include "ui/element.hpp"

#include <optional>

namespace ui {

class Window;

namespace layout {

struct Env {
    Window& window;
    TextSystem& text;
};

// Lays out the tree for a viewport; fills width/height/lx/ly/baseline of every node.
void layout_root(Node& root, Size viewport, Env& env);

// Internal, exposed for the uniform list: lays out one node.
Size compute(Node& n, std::optional<float> forced_w, std::optional<float> forced_h, std::optional<float> avail_w,
             std::optional<float> avail_h, std::optional<float> parent_w, std::optional<float> parent_h, bool perform,
             Env& env);

} // namespace layout
} // namespace ui
