/*
 * Ties the toolkit's App and Window to Qt. Qt events are translated and dispatched to the Window,
 * which produces a display list that a Renderer paints into an OpenGL or a raster window. Requests
 * for frames come back through callbacks that the host window installs on the Window, so the host
 * must be destroyed first. Timers and posted work run on the Qt loop through a pump around the
 * App's executor. run() drives it all: it creates the Qt application and the Application, lets the
 * caller open a window, runs the loop and the hooks, then ends the process.
 */
#include "ui/qt/host.hpp"

#include "ui/assets.hpp"
#include "ui/damage.hpp"
#include "ui/qt/image_loader.hpp"
#include "ui/qt/keys.hpp"
#include "ui/qt/portal.hpp"
#include "ui/qt/qt_platform.hpp"
#include "ui/qt/renderer.hpp"
#include "ui/qt/text_shaper.hpp"

#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QSvgRenderer>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLWindow>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace ui::qt {

namespace {

// Buttons outside these five give nullopt, and the press and release handlers then drop the event.
std::optional<MouseButton> button_from(Qt::MouseButton b) {
    switch (b) {
    case Qt::LeftButton: return MouseButton::Left;
    case Qt::RightButton: return MouseButton::Right;
    case Qt::MiddleButton: return MouseButton::Middle;
    case Qt::BackButton: return MouseButton::Back;
    case Qt::ForwardButton: return MouseButton::Forward;
    default: return std::nullopt;
    }
}

Point point_from(const QPointF& p) { return {static_cast<float>(p.x()), static_cast<float>(p.y())}; }

std::string from_q(const QString& s) { return s.toStdString(); }

// Input, paint and resize handling shared by the OpenGL and the raster window.
template <class Base>
class HostWindow : public Base {
public:
    // `partial`: the window keeps its pixels between paints, so a frame repaints only what
    // changed; otherwise every frame repaints the whole window.
    HostWindow(App& app, Window& window, bool partial = false)
        : app_(app), window_(window), renderer_(app), partial_(partial) {
        // With kept pixels, update() would mark the whole window dirty. requestUpdate() only
        // schedules an UpdateRequest, and event() then draws the frame and marks just the changed
        // parts.
        window_.on_frame_requested = [this] {
            if (partial_) this->requestUpdate(); // the frame is drawn when the update comes
            else this->update();
        };
        // Another field may have taken the focus, so the input method has to ask again both
        // whether text is accepted and about caret, selection and hints.
        window_.on_focus_changed = [this] {
            if (auto* im = QGuiApplication::inputMethod()) im->update(Qt::ImEnabled | Qt::ImQueryAll);
        };
        // Lets code outside a paint, such as the raster grab below, draw a frame without bypassing
        // the comparison that keeps the screen up to date.
        window_.on_draw_now = [this] { draw_frame(); };
    }
    // The callbacks capture this object, so they must be gone before it is. The Window has to be
    // alive here, which Application's destructor ensures by its order.
    ~HostWindow() override {
        window_.on_draw_now = nullptr;
        window_.on_frame_requested = nullptr;
        window_.on_focus_changed = nullptr;
    }

    // Paints the frame; with `region`, only that part of the window (the rest keeps what the
    // last paint left there).
    void paint_frame(QPainter& p, const QRegion* region = nullptr) {
        // Drawing can install or remove the input handler. Remembering the state before it means
        // the input method is told only when text input became possible or stopped being so.
        bool had_handler = window_.input_handler() != nullptr;
        // Usually the update request has already drawn the frame of a partial window. This covers
        // the very first paint and paints that arrive while a frame is still due.
        if (window_.needs_frame() || window_.frame_count() == 0) draw_frame();
        // The clip has to precede the black fill, or the fill would wipe pixels that this paint
        // does not restore.
        if (region) p.setClipRegion(*region);
        p.fillRect(QRectF(0, 0, this->width(), this->height()), Qt::black);
        renderer_.paint(p, window_.display_list(), static_cast<float>(this->devicePixelRatio()), region);
        if (had_handler != (window_.input_handler() != nullptr)) {
            if (auto* im = QGuiApplication::inputMethod()) im->update(Qt::ImEnabled);
        }
        apply_cursor();
    }

    // Draws the next frame and, where the window keeps its pixels between paints, asks for a
    // paint of only what differs from the frame before (none when nothing does).
    void draw_frame() {
        if (!partial_) {
            window_.draw();
            return;
        }
        // After the swap previous_ holds the frame that was on screen, and shown_ is free to be
        // overwritten. Before the first frame both are empty, so that frame is compared with an
        // empty list.
        std::swap(previous_, shown_);
        shown_ = window_.draw();
        // Rounds outwards to whole pixels, so that partly covered edges are repainted too: a span
        // from 10.4 to 15.6 becomes 10 to 16.
        for (const Rect& r : damage(previous_, shown_))
            this->update(QRectF(r.x, r.y, r.width, r.height).toAlignedRect());
    }

    // Called after each paint and pointer event, since either can change what lies under the
    // pointer. Comparing with the last shape set keeps these frequent calls from reaching the
    // window system needlessly.
    void apply_cursor() {
        Qt::CursorShape shape = Qt::ArrowCursor;
        if (window_.cursor() == CursorStyle::Pointer) shape = Qt::PointingHandCursor;
        else if (window_.cursor() == CursorStyle::IBeam) shape = Qt::IBeamCursor;
        if (shape != cursor_) {
            cursor_ = shape;
            this->setCursor(shape);
        }
    }

protected:
    bool event(QEvent* e) override {
        switch (e->type()) {
        case QEvent::InputMethodQuery:
            answer_query(*static_cast<QInputMethodQueryEvent*>(e));
            return true;
        case QEvent::InputMethod:
            input_method(*static_cast<QInputMethodEvent*>(e));
            return true;
        case QEvent::UpdateRequest:
            // Draw first: what differs becomes the region the window's own update handling
            // paints right after.
            if (partial_ && window_.needs_frame()) draw_frame();
            break;
        case QEvent::Leave:
            // While a button is held, a drag may go on outside the window, so the pointer does not
            // count as gone.
            if (!pressed_) window_.pointer_left();
            apply_cursor();
            break;
        case QEvent::FocusOut:
            // A press whose release we will never see (the grab was lost) ends here.
            if (pressed_) {
                // Made up from the last known position, without modifiers. Without it, later moves
                // would still carry the button and look like a drag.
                window_.dispatch_mouse_up({*pressed_, window_.mouse_position(), {}, 1});
                pressed_.reset();
            }
            break;
        default: break;
        }
        return Base::event(e);
    }

    void resizeEvent(QResizeEvent* e) override {
        // Width and height are in Qt's device-independent pixels. The scale factor is passed
        // separately, and is refreshed here along with the size.
        window_.set_viewport_size({static_cast<float>(this->width()), static_cast<float>(this->height())});
        window_.set_scale_factor(static_cast<float>(this->devicePixelRatio()));
        Base::resizeEvent(e);
    }

    void mousePressEvent(QMouseEvent* e) override {
        auto b = button_from(e->button());
        if (!b) return;
        // Holds one button, the latest pressed: after left and then right it is Right.
        pressed_ = *b;
        window_.dispatch_mouse_down({*b, point_from(e->position()), modifiers_from(e->modifiers()), 0});
        apply_cursor();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        auto b = button_from(e->button());
        if (!b) return;
        // Releasing a button other than the remembered one leaves that one held. The reset comes
        // before the dispatch, so handlers run with the press already over.
        if (pressed_ == b) pressed_.reset();
        window_.dispatch_mouse_up({*b, point_from(e->position()), modifiers_from(e->modifiers()), 1});
        apply_cursor();
    }
    void mouseDoubleClickEvent(QMouseEvent*) override {} // the window counts clicks itself
    void mouseMoveEvent(QMouseEvent* e) override {
        // Passing the held button along is what lets the window tell a drag from plain hovering.
        MouseMoveEvent m{point_from(e->position()), pressed_, modifiers_from(e->modifiers())};
        window_.dispatch_mouse_move(m);
        apply_cursor();
    }
    void wheelEvent(QWheelEvent* e) override {
        Point delta;
        // Pixel deltas, which touchpads typically send, are exact and win over the angle. Signs
        // are flipped because Qt reports scrolling down as negative: one notch down is an angle of
        // -120, which becomes 120 / 120 * 48 = 48.
        if (!e->pixelDelta().isNull()) {
            delta = {static_cast<float>(-e->pixelDelta().x()), static_cast<float>(-e->pixelDelta().y())};
        } else {
            // One notch is three lines of about 16 px.
            delta = {static_cast<float>(-e->angleDelta().x()) / 120.f * 48.f,
                     static_cast<float>(-e->angleDelta().y()) / 120.f * 48.f};
        }
        window_.dispatch_scroll_wheel({point_from(e->position()), delta, modifiers_from(e->modifiers())});
    }
    void keyPressEvent(QKeyEvent* e) override {
        // A key may have no translation, and then nothing is dispatched.
        if (auto k = key_down_from(*e)) {
            window_.dispatch_key_down(*k);
            e->accept();
        }
    }
    void keyReleaseEvent(QKeyEvent* e) override { e->accept(); }

    // Answers the input method's questions from the focused field's handler, setting only the
    // values asked for. Handler ranges count UTF-16 units, as QString does, so offsets pass
    // through without conversion.
    void answer_query(QInputMethodQueryEvent& q) {
        InputHandler* h = window_.input_handler();
        Qt::InputMethodQueries queries = q.queries();
        // Must come before the early return: with no handler the answer has to be an explicit
        // false.
        if (queries & Qt::ImEnabled) q.setValue(Qt::ImEnabled, h != nullptr && h->accepts_text_input());
        if (!h) return;
        auto sel = h->selected_text_range();
        if (queries & Qt::ImCursorRectangle) {
            // The caret is the moving end of the selection: its start when reversed, otherwise its
            // end. An empty range there yields the caret's rectangle, sent with a width of 1.
            // Without a selection, offset 0 is used.
            std::size_t at = sel ? (sel->reversed ? sel->range.start : sel->range.end) : 0;
            if (auto r = h->bounds_for_range({at, at})) q.setValue(Qt::ImCursorRectangle, QRectF(r->x, r->y, 1, r->height));
        }
        if (queries & (Qt::ImSurroundingText | Qt::ImCurrentSelection)) {
            std::optional<Utf16Range> adjusted;
            // Asks for the whole text with an end far beyond any ordinary field, relying on the
            // handler to cut the range to what exists. Starting at 0 keeps the selection offsets
            // valid as indexes into the result.
            auto all = h->text_for_range({0, static_cast<std::size_t>(1) << 30}, adjusted);
            QString text = QString::fromStdString(all.value_or(""));
            q.setValue(Qt::ImSurroundingText, text);
            if (sel) {
                q.setValue(Qt::ImCurrentSelection,
                           text.mid(static_cast<qsizetype>(sel->range.start),
                                    static_cast<qsizetype>(sel->range.end - sel->range.start)));
            }
        }
        if (sel) {
            // Cursor and anchor are the two ends in the order of selecting: 3 to 8 selected
            // backwards gives cursor 3 and anchor 8.
            qsizetype cursor = static_cast<qsizetype>(sel->reversed ? sel->range.start : sel->range.end);
            qsizetype anchor = static_cast<qsizetype>(sel->reversed ? sel->range.end : sel->range.start);
            if (queries & Qt::ImCursorPosition) q.setValue(Qt::ImCursorPosition, cursor);
            if (queries & Qt::ImAnchorPosition) q.setValue(Qt::ImAnchorPosition, anchor);
        }
        if (queries & Qt::ImHints) {
            Qt::InputMethodHints hints = Qt::ImhNone;
            // Asks the input method to hide such text and not to predict from it, store it or
            // capitalise it.
            if (h->sensitive_text())
                hints = Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
            q.setValue(Qt::ImHints, static_cast<int>(hints));
        }
    }

    // Applies one input method event. It can carry both finished text and a new composition, so
    // the commit is inserted first and the composition placed after it, all within one with_update
    // call.
    void input_method(QInputMethodEvent& e) {
        InputHandler* h = window_.input_handler();
        if (!h) return;
        with_update(app_, [&] {
            std::optional<Utf16Range> range;
            // Qt gives the replacement relative to the composition's start, or to the cursor when
            // nothing is being composed. With the caret at 10, start -3 and length 3 mean the
            // range 7 to 10.
            if (e.replacementLength() != 0 || e.replacementStart() != 0) {
                auto sel = h->selected_text_range();
                auto marked = h->marked_text_range();
                std::size_t base = marked ? marked->start : (sel ? sel->range.start : 0);
                auto start = static_cast<std::ptrdiff_t>(base) + e.replacementStart();
                // A start before the beginning of the text leaves the range unset, so the handler
                // chooses where to insert.
                if (start >= 0)
                    range = Utf16Range{static_cast<std::size_t>(start),
                                       static_cast<std::size_t>(start + e.replacementLength())};
            }
            if (!e.commitString().isEmpty()) {
                h->replace_text_in_range(range, from_q(e.commitString()));
                // The commit has used up the range. Its offsets refer to the text before the
                // insertion, so the composition must not replace it again.
                range.reset();
            }
            if (!e.preeditString().isEmpty()) {
                std::optional<Utf16Range> cursor;
                for (const auto& a : e.attributes()) {
                    // The position counts from the start of the composed text, not of the field. A
                    // negative one is ignored, leaving the caret to the handler.
                    if (a.type == QInputMethodEvent::Cursor && a.start >= 0)
                        cursor = Utf16Range{static_cast<std::size_t>(a.start), static_cast<std::size_t>(a.start)};
                }
                h->replace_and_mark_text_in_range(range, from_q(e.preeditString()), cursor);
            } else if (e.commitString().isEmpty() && h->marked_text_range()) {
                h->replace_and_mark_text_in_range(std::nullopt, "", std::nullopt); // composition cancelled
            }
        });
        e.accept();
    }

    // References only: both the App and the Window must outlive the host window.
    App& app_;
    Window& window_;
    Renderer renderer_;
    bool partial_ = false;
    DisplayList previous_, shown_; // the frame before and the frame on screen, when partial
    // Set from press until release or loss of focus; empty means that no drag is under way.
    std::optional<MouseButton> pressed_;
    // The last shape given to Qt, starting with the arrow that a new window shows anyway.
    Qt::CursorShape cursor_ = Qt::ArrowCursor;
};

class GlWindow final : public HostWindow<QOpenGLWindow> {
public:
    using HostWindow::HostWindow;

protected:
    // Qt makes the context current before this call, so a painter can open on the window directly.
    // No region is passed: each paint covers the whole window.
    void paintGL() override {
        QPainter p(this);
        paint_frame(p);
    }
};

// A raster window keeps its pixels in a backing store between paints: it repaints only what
// a frame changed, or what the window system asks for.
class RasterWindow final : public HostWindow<QRasterWindow> {
public:
    RasterWindow(App& app, ui::Window& window) : HostWindow(app, window, true) {}

protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        const QRegion region = e->region();
        // An empty region would clip everything away, so it is taken to mean the whole window.
        paint_frame(p, region.isEmpty() ? nullptr : &region);
    }
};

// Without a GPU's render node an OpenGL context is a software rasteriser: slower at this
// window's painting than Qt's own raster engine, and some 75 MB larger (it loads a compiler).
bool gpu_present() {
    // The error code overloads keep a missing or unreadable directory from throwing; the answer is
    // then simply false. A name such as renderD128 counts, card0 does not.
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

// ORBELWICK_RASTER_WINDOW=1 always paints with the raster engine, =0 tries OpenGL without a GPU
// too.
bool opengl_available() {
    // The checks go from cheap to costly. A value of 0 skips only the GPU test: the platform test
    // and the trial context below still decide.
    const char* force = std::getenv("ORBELWICK_RASTER_WINDOW");
    if (force && *force == '1') return false;
    if (QGuiApplication::platformName() == "offscreen" || QGuiApplication::platformName() == "minimal") return false;
    if (!(force && *force == '0') && !gpu_present()) return false;
    // A throwaway context made current on an offscreen surface shows that OpenGL really works
    // before a window is committed to it.
    QOpenGLContext context;
    if (!context.create()) return false;
    QOffscreenSurface surface;
    surface.create();
    return context.makeCurrent(&surface);
}

} // namespace

struct Application::Impl {
    std::unique_ptr<QWindow> native;
    std::function<void(QPainter&)> paint;
    std::function<QImage()> grab;
    QTimer timer;
    // True from the moment a pump is queued until it starts. Atomic because the waker runs on
    // whichever thread posts.
    std::atomic<bool> pump_queued{false};
    std::unique_ptr<AppearanceWatcher> appearance;
    std::shared_ptr<QtImageLoader> images;
};

Application::Application() : impl_(std::make_unique<Impl>()) {
    auto platform_holder = std::make_shared<QtPlatform*>(nullptr);
    // The platform needs the executor, which the App owns: build the App first with a
    // placeholder and install the real services right after.
    struct Deferred final : Platform {
        // Null until the App is built, so nothing may use the platform during the App's
        // construction.
        std::shared_ptr<Platform> real;
        std::optional<std::string> read_clipboard_text() override { return real->read_clipboard_text(); }
        void write_clipboard_text(std::string t) override { real->write_clipboard_text(std::move(t)); }
        void prompt_for_open(OpenDialogOptions o, PathsCallback d) override { real->prompt_for_open(std::move(o), std::move(d)); }
        void prompt_for_save(SaveDialogOptions o, PathsCallback d) override { real->prompt_for_save(std::move(o), std::move(d)); }
    };
    auto deferred = std::make_shared<Deferred>();
    app_ = std::make_unique<App>(deferred, std::make_shared<QtTextShaper>());
    // From here on the calls reach the real services. The App keeps holding the forwarding object.
    deferred->real = std::make_shared<QtPlatform>(app_->executor());
    app_->set_asset_source(std::make_shared<assets::EmbeddedAssets>());
    impl_->images = std::make_shared<QtImageLoader>(*app_);
    app_->set_image_loader(impl_->images);

    // The executor drives a single-shot timer for its next deadline; posts from any thread queue
    // one pump on the Qt loop.
    impl_->timer.setSingleShot(true);
    impl_->timer.setTimerType(Qt::PreciseTimer);
    // Raw pointers suffice: both objects live on the heap at fixed addresses, and the destructor
    // removes the waker before either goes.
    Impl* impl = impl_.get();
    App* app = app_.get();
    auto pump = [impl, app] {
        // Cleared before the work runs, so that a post made during run_ready() queues another pump
        // instead of being swallowed.
        impl->pump_queued = false;
        app->executor().run_ready();
        if (auto next = app->executor().next_deadline()) {
            // The cast drops fractions, so 2.9 ms waits 2 ms. A pump that comes slightly early
            // finds the deadline still ahead and starts the timer again. Overdue deadlines give a
            // negative wait, raised to 0 so that the timer fires on the next turn of the loop.
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - app->clock().now_steady());
            impl->timer.start(static_cast<int>(std::max<std::int64_t>(0, wait.count())));
        } else {
            // An earlier deadline may have been cancelled or served, and its timer would wake the
            // loop for nothing.
            impl->timer.stop();
        }
    };
    QObject::connect(&impl_->timer, &QTimer::timeout, pump);
    app_->executor().set_waker([impl, pump] {
        // exchange() returns the old value, so in a burst of posts only the first queues a pump.
        if (impl->pump_queued.exchange(true)) return;
        // Queued on the timer: calls still pending when the application goes are dropped with it.
        QMetaObject::invokeMethod(&impl->timer, pump, Qt::QueuedConnection);
    });
    app_->on_quit_requested = [] { QCoreApplication::quit(); };

    impl_->appearance = std::make_unique<AppearanceWatcher>([app](std::optional<Appearance> a) {
        // Goes through the executor, so the change is applied during a pump on the Qt loop,
        // wherever the watcher calls from.
        app->executor().post([app, a] { app->set_appearance(a); });
    });
}

Application::~Application() {
    // Teardown runs from the sources of events inwards. The waker goes first, so that posts made
    // during the rest no longer touch the timer.
    app_->executor().set_waker(nullptr);
    impl_->appearance.reset();
    // The host window refers to the Window and clears its callbacks on destruction, so it must go
    // before window_.
    impl_->native.reset();
    window_.reset();
    // The loader was built with a reference to the App. Both holders let go of it here, while the
    // App still exists.
    app_->set_image_loader(nullptr);
    impl_->images.reset();
}

namespace {

// The icon at the sizes title bars, task switchers and docks ask for.
QIcon icon_from_svg(std::string_view svg) {
    // Stays empty when the SVG cannot be parsed; callers get a null icon, not an error.
    QIcon icon;
    QSvgRenderer renderer(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
    if (!renderer.isValid()) return icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        // Each size is rendered from the vector source, which stays sharper than scaling a single
        // bitmap.
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p);
        // Painting must end before the pixmap is copied into the icon and destroyed.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

// Builds the Window first, because the host window takes a reference to it, then picks the OpenGL
// or raster host and sets everything up before showing it. The returned reference is owned by the
// Application.
Window& Application::open_window(const WindowOptions& options) {
    window_ = std::make_unique<Window>(*app_, options.size);
    window_->title = options.title;
    window_->base_text_style.family = "Segoe UI";
    window_->base_text_style.size = 16;
    QWindow* native = nullptr;
    if (opengl_available()) {
        auto* w = new GlWindow(*app_, *window_);
        native = w;
        // grabFramebuffer() renders through paintGL(), so a due frame is drawn without further
        // steps here.
        impl_->grab = [w] { return w->grabFramebuffer(); };
    } else {
        auto* w = new RasterWindow(*app_, *window_);
        native = w;
        Window* win = window_.get();
        App* app = app_.get();
        impl_->grab = [w, win, app] {
            // The image is sized in device pixels, and its ratio lets the painter work in window
            // coordinates: 800 by 600 at a ratio of 1.5 gives 1200 by 900.
            QImage img(w->size() * w->devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
            img.setDevicePixelRatio(w->devicePixelRatio());
            QPainter p(&img);
            Renderer r(*app);
            // Through the window's own frame step, so that what this frame changed is painted on
            // screen too.
            if (win->needs_frame() || win->frame_count() == 0) win->on_draw_now ? win->on_draw_now() : (void)win->draw();
            r.paint(p, win->display_list(), static_cast<float>(w->devicePixelRatio()));
            return img;
        };
    }
    impl_->native.reset(native);
    native->setTitle(QString::fromStdString(options.title));
    if (!options.icon_svg.empty()) {
        QIcon icon = icon_from_svg(options.icon_svg);
        native->setIcon(icon);
        QGuiApplication::setWindowIcon(icon);
    }
    native->resize(static_cast<int>(options.size.width), static_cast<int>(options.size.height));
    native->setMinimumSize(QSize(static_cast<int>(options.min_size.width), static_cast<int>(options.min_size.height)));
    if (options.centred) {
        QPoint origin(0, 0);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect display = screen->geometry();
            // Half the display minus half the window, offset by the display's own origin: on a
            // display 1920 wide at x = 0, a window 1000 wide starts at 960 - 500 = 460.
            origin = QPoint(static_cast<int>(display.x() + display.width() * 0.5 - options.size.width * 0.5),
                            static_cast<int>(display.y() + display.height() * 0.5 - options.size.height * 0.5));
        }
        native->setPosition(origin);
    }
    QObject::connect(native, &QWindow::visibleChanged, [app = app_.get()](bool visible) {
        if (!visible) app->quit(); // closing the window quits
    });
    // Shown last, so that the window first appears with its size, title and requested position
    // already set.
    native->show();
    return *window_;
}

QWindow* Application::native_window() const { return impl_->native.get(); }

int Application::exec() { return QGuiApplication::exec(); }

// Gives a null image when no window has been opened yet.
QImage Application::grab() { return impl_->grab ? impl_->grab() : QImage(); }

// Does not return: the process ends inside it. An exception from start or the loop is printed and
// turns the exit code to 1, and the hooks run either way.
void run(std::function<void(Application&)> start) {
    // QGuiApplication keeps references to argc and argv for its whole life, so they must not be
    // locals that go away.
    static int argc = 1;
    static char name[] = "orbelwick";
    static char* argv[] = {name, nullptr};
    // The program takes no command-line arguments: Qt sees only the program name.
    auto* qapp = new QGuiApplication(argc, argv);
    QGuiApplication::setApplicationName("orbelwick");
    QGuiApplication::setDesktopFileName("orbelwick");
    auto* application = new Application();
    int code = 0;
    try {
        start(*application);
        code = application->exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        code = 1;
    }
    (void)application->app().run_quit_hooks();
    // Runs after the quit hooks, also when startup failed.
    application->app().run_exit_hooks();
    // quick_exit() does not flush the C streams, so buffered output would be lost without these
    // two calls.
    std::fflush(stdout);
    std::fflush(stderr);
    (void)qapp;
    // Skips the destructors of static objects and of the two heap objects above, so ~Application
    // does not run on this path. Work that must happen at exit belongs in the hooks.
    std::quick_exit(code);
}

} // namespace ui::qt
