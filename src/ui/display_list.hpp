#pragma once

// What a frame paints, in order: the backend draws these commands and nothing else.

#include "ui/geometry.hpp"
#include "ui/text.hpp"

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace ui {

enum class ObjectFit : std::uint8_t { Fill, Contain, Cover };

// A decoded image, owned by the backend's image cache.
struct ImageData {
    int width = 0;
    int height = 0;
    std::shared_ptr<const void> native;
};

struct QuadCmd {
    Rect bounds;
    Rgba background;
    Edges border_widths;
    Rgba border_color;
    Corners radius;
};
struct LineCmd {
    std::shared_ptr<const ShapedLine> line;
    Point origin; // top-left of the line box
    float line_height = 0;
};
struct SvgCmd {
    std::string path;
    Rect bounds;
    Rgba color;
};
struct ImageCmd {
    std::shared_ptr<const ImageData> image;
    Rect bounds;
    ObjectFit fit = ObjectFit::Cover;
    Corners radius;
};
struct PushClipCmd {
    Rect rect;
    Corners radius;
};
struct PopClipCmd {};
struct PushOpacityCmd {
    float opacity = 1;
};
struct PopOpacityCmd {};

using DrawCmd = std::variant<QuadCmd, LineCmd, SvgCmd, ImageCmd, PushClipCmd, PopClipCmd, PushOpacityCmd, PopOpacityCmd>;

struct DisplayList {
    std::vector<DrawCmd> commands;
    Size viewport;
    Rgba clear_color = transparent_black();
};

} // namespace ui
