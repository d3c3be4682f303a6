#pragma once

// The flex layout solver. Sizes are border-box sizes; percentages resolve against the parent's
// content box. Automatic minimum sizes follow the content (the min-content width along rows,
// the content height along columns), except for items that clip or truncate, which may shrink
// to nothing.

#include "ui/element.hpp"

namespace ui {

class Window;

namespace layout {

struct Env {
    Window& window;
    TextSystem& text;
};

// Lays out the tree for a viewport; fills width/height/lx/ly/baseline of every node. Each box
// runs three phases over its children: measure (flex bases), flex (main sizes per line) and
// position (justify, align, and the children's own layout).
void layout_root(Node& root, Size viewport, Env& env);

} // namespace layout
} // namespace ui
