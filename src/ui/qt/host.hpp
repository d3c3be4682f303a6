#pragma once

// Hosting the element layer in a real window: a QOpenGLWindow painted with QPainter (so that
// the GPU rasterises), or a QRasterWindow where OpenGL is not available. The event loop is
// Qt's; it sleeps until input, a posted task or the next timer, and draws only when asked.

#include "ui/app.hpp"
#include "ui/assets.hpp"
#include "ui/window.hpp"

#include <QImage>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QWindow;

namespace ui::qt {

struct WindowOptions {
    std::string title = "Orbelwick";
    Size size{1220, 800};
    Size min_size{480, 360};
    // An SVG document drawn at the icon sizes the desktop asks for; empty for none.
    std::string_view icon_svg = assets::application_icon();
    // Centred on the primary display's full bounds; at (0, 0) when there is none.
    bool centred = false;
};

class Application {
public:
    // Needs a QGuiApplication.
    Application();
    ~Application();
    App& app() { return *app_; }
    // Opens the main window (one per application); closing it quits.
    Window& open_window(const WindowOptions& options);
    Window* window() { return window_.get(); }
    QWindow* native_window() const;
    // Runs the event loop until quit; returns Qt's exit code.
    int exec();
    // The last frame as an image (for screenshots).
    QImage grab();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<App> app_;
    std::unique_ptr<Window> window_;
};

// The program's UI entry: creates the Qt application, calls start (which binds keys, opens the
// window and sets the root), runs the loop, then runs the quit hooks (bounded), then the exit
// hooks, and ends the process with std::quick_exit, so that detached worker threads never race
// static destructors.
[[noreturn]] void run(std::function<void(Application&)> start);

} // namespace ui::qt
