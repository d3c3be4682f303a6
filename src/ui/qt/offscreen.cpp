/*
 * Gives view tests a Qt application, a text shaper and pictures of a window. A due frame is drawn
 * first, then its display list is painted into an image, which is returned or written as PNG.
 */
#include "ui/qt/offscreen.hpp"

#include "ui/qt/renderer.hpp"
#include "ui/qt/text_shaper.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <cstdlib>

namespace ui::qt {

bool ensure_gui_application(const char* platform) {
    if (auto* app = QGuiApplication::instance()) {
        (void)app;
        return !platform || QGuiApplication::platformName() == platform;
    }
    // QGuiApplication keeps referring to argc and argv for as long as it lives, so both are
    // static.
    static int argc = 1;
    static char name[] = "orbelwick-test";
    static char* argv[] = {name, nullptr};
    // Set before the application is constructed, because Qt reads the variable then. A platform
    // given by the caller overrides the environment.
    if (platform) ::setenv("QT_QPA_PLATFORM", platform, 1);
    else if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Lives until the process ends, as Qt expects of its application object.
    new QGuiApplication(argc, argv);
    return !platform || QGuiApplication::platformName() == platform;
}

std::shared_ptr<TextShaper> real_text_shaper() {
    ensure_gui_application();
    return std::make_shared<QtTextShaper>();
}

QImage render_to_image(Window& window, float scale) {
    // A window shown by the host draws through the host, which paints what the frame changed.
    if (window.needs_frame() || window.frame_count() == 0) window.on_draw_now ? window.on_draw_now() : (void)window.draw();
    Size vp = window.viewport_size();
    // Sized in device pixels: 1220 by 800 at scale 1.5 gives 1830 by 1200. The pixel ratio keeps
    // painter coordinates in logical units.
    QImage img(static_cast<int>(vp.width * scale), static_cast<int>(vp.height * scale), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    img.fill(Qt::black);
    QPainter p(&img);
    Renderer renderer(window.app());
    renderer.paint(p, window.display_list(), scale);
    p.end();
    return img;
}

bool save_png(Window& window, const std::filesystem::path& path, float scale) {
    return render_to_image(window, scale).save(QString::fromStdString(path.string()), "PNG");
}

std::shared_ptr<ImageData> image_data(QImage image) {
    // Uses the same premultiplied format as the images decoded from files.
    auto q = std::make_shared<QImage>(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    auto d = std::make_shared<ImageData>();
    d->width = q->width();
    d->height = q->height();
    d->native = q;
    return d;
}

} // namespace ui::qt
