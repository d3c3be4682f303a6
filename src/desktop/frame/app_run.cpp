#include "desktop/frame/app_run.hpp"

#include "desktop/frame/construction.hpp"
#include "desktop/frame/library_load.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "desktop/views/root.hpp"
#include "ui/qt/host.hpp"

#include <QImage>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

namespace desktop {

namespace {

// The root view's one strong handle; released by the exit hook.
std::optional<DesktopView> root_view;

// With ORBELWICK_WAIT_FOR_LISTS the screenshot and the exit wait for the first frame that
// shows the opening view (start-up measurements of a large library, whose lists are read on a
// worker after the first frame).
bool frame_is_awaited(const WeakDesktop& weak) {
    if (!std::getenv("ORBELWICK_WAIT_FOR_LISTS")) return true;
    DesktopView view = weak.upgrade();
    return view && opening_view_shown(view.read());
}

void after_first_frame(ui::qt::Application& application) {
    const char* shot = std::getenv("ORBELWICK_SCREENSHOT");
    const bool exit_after = std::getenv("ORBELWICK_EXIT_AFTER_FIRST_FRAME") != nullptr;
    if (!shot && !exit_after) return;
    ui::App& app = application.app();
    std::string path = shot ? shot : "";
    app.executor().post([&application, &app, path, exit_after] {
        if (!path.empty() && !application.grab().save(QString::fromStdString(path)))
            std::fprintf(stderr, "Could not save the screenshot %s\n", path.c_str());
        if (!exit_after) return;
        // As the user's close does: the window closes, and closing it quits.
        if (QWindow* native = application.native_window())
            native->close();
        else
            app.quit();
    });
}

} // namespace

void run_app(StartupState state, DesktopDeps deps) {
    auto start_state = std::make_shared<std::optional<StartupState>>(std::move(state));
    ui::qt::run([start_state, deps = std::move(deps)](ui::qt::Application& application) mutable {
        ui::App& app = application.app();
        // The text input's twenty keys, in the "TextInput" context.
        app.bind_keys(text_input::key_bindings());

        // The main window and its root view.
        StartupState st = std::move(**start_state);
        start_state->reset();
        try {
            ui::qt::WindowOptions options;
            options.title = "Orbelwick";
            options.size = st.window_size;
            options.min_size = {0, 0};
            options.centred = true;
            ui::Window& window = application.open_window(options);
            root_view = new_desktop(app, window, std::move(st), std::move(deps));
            WeakDesktop weak = root_view->downgrade();
            auto first = std::make_shared<bool>(true);
            window.set_root([weak, first, &application](ui::Window& w) {
                ui::Element frame = views::render_root(weak, w);
                if (*first && frame_is_awaited(weak)) {
                    *first = false;
                    after_first_frame(application);
                }
                return frame;
            });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Could not open Orbelwick: %s\n", e.what());
            app.quit();
            return;
        }

        // Closing the window quits (the host does that); at exit the root view goes after the
        // quit hooks, so its threads are shut down before the process ends.
        app.on_exit([] {
            // The process ends right after: the kept lists of a large library (a few hundred
            // thousand allocations) are left to it rather than freed one by one.
            root_view->update([](Desktop& d, DesktopCx&) { (void)new store::LibraryLists(std::move(d.episodes)); });
            root_view.reset();
        });

        // The new window takes the keyboard at once, without a click into it first.
        if (QWindow* native = application.native_window()) native->requestActivate();
    });
}

} // namespace desktop
