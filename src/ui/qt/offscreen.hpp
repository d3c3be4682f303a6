#pragma once

// Headless helpers for tests of views: a Qt GUI application on demand, the real text shaper,
// and rendering a window's frame to an image or a PNG file.

#include "ui/text.hpp"
#include "ui/window.hpp"

#include <QImage>
#include <filesystem>
#include <memory>

namespace ui::qt {

// Creates the process's QGuiApplication when there is none (the offscreen platform unless
// QT_QPA_PLATFORM says otherwise). Returns false when one exists with another platform than
// `platform` (when given).
bool ensure_gui_application(const char* platform = nullptr);
std::shared_ptr<TextShaper> real_text_shaper();
// Draws a frame when one is due, then paints the display list at the scale.
QImage render_to_image(Window& window, float scale = 1);
bool save_png(Window& window, const std::filesystem::path& path, float scale = 1);
// An image an ImageLoader can hand out (tests build artwork in memory).
std::shared_ptr<ImageData> image_data(QImage image);

} // namespace ui::qt
