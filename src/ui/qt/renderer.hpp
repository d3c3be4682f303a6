#pragma once

// Draws a frame's display list with QPainter: on an OpenGL window (the GPU does the
// rasterising), a raster window, or an image for screenshots.

#include "ui/app.hpp"
#include "ui/display_list.hpp"

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <unordered_map>

namespace ui::qt {

// Icons rendered from the asset source at a pixel size and tinted with the caller's colour
// (alpha included); entries unused for a whole frame are dropped.
class IconCache {
public:
    explicit IconCache(App& app) : app_(app) {}
    const QImage* get(const std::string& path, QSize pixels, Rgba color);
    void end_frame();

private:
    App& app_;
    std::unordered_map<std::string, QImage> live_, old_;
};

class Renderer {
public:
    explicit Renderer(App& app) : icons_(app) {}
    // Paints in logical pixels; the painter's device pixel ratio gives the scale. With `only`,
    // the commands that paint nothing inside that region (logical pixels) are skipped: the
    // caller repaints a part of a window whose other parts it keeps.
    void paint(QPainter& p, const DisplayList& list, float scale, const QRegion* only = nullptr);

private:
    IconCache icons_;
};

} // namespace ui::qt
