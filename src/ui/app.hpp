#pragma once

// The application: the UI thread's executor, key bindings, services, the window, views and the
// queue of deferred effects (view events and redraw requests run after the update that caused
// them returns, never inside it).

#include "ui/action.hpp"
#include "ui/executor.hpp"
#include "ui/platform.hpp"
#include "ui/text.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <typeindex>
#include <vector>

namespace ui {

class Window;

class App {
public:
    App(std::shared_ptr<Platform> platform, std::shared_ptr<TextShaper> shaper,
        const base::Clock& clock = base::SystemClock::instance());
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Executor& executor() { return executor_; }
    Platform& platform() { return *platform_; }
    TextSystem& text_system() { return text_system_; }
    const base::Clock& clock() const { return executor_.clock(); }

    // Key bindings; later bindings win over earlier ones for the same keystroke and context.
    void bind_keys(std::vector<KeyBinding> bindings);
    const std::vector<KeyBinding>& key_bindings() const { return bindings_; }

    void set_asset_source(std::shared_ptr<AssetSource> source) { assets_ = std::move(source); }
    AssetSource* asset_source() const { return assets_.get(); }
    void set_image_loader(std::shared_ptr<ImageLoader> loader) { images_ = std::move(loader); }
    ImageLoader* image_loader() const { return images_.get(); }

    // The window (one per application).
    Window* window() const { return window_; }
    void attach_window(Window* w) { window_ = w; }

    // Asks the window for a new frame.
    void refresh();

    // Runs after the current update or event dispatch has returned (at once when none runs).
    void defer(std::function<void()> effect);
    // Brackets for code that may emit: effects wait until the outermost bracket closes.
    void begin_update() { ++update_depth_; }
    void end_update();
    bool in_update() const { return update_depth_ > 0; }

    // The window's light or dark appearance; nullopt when the desktop gives none.
    std::optional<Appearance> appearance() const { return appearance_; }
    void set_appearance(std::optional<Appearance> a);
    // The observer stays registered while it returns true.
    void observe_appearance(std::function<bool(std::optional<Appearance>)> observer);

    // Work to finish before the process ends: each hook returns a future (or an invalid one
    // when it has nothing to wait for).
    using QuitHook = std::function<std::future<void>()>;
    void on_quit(QuitHook hook) { quit_hooks_.push_back(std::move(hook)); }
    // How long the host waits at quit for the quit hooks' work, in all. A hook bounds its own work
    // to fit: what is still running after it ends with the process.
    static constexpr std::chrono::milliseconds quit_wait{5000};
    // Runs the quit hooks and waits for them, at most `limit` in all; true when all finished.
    bool run_quit_hooks(std::chrono::milliseconds limit = quit_wait);
    // Ends the event loop (the backend then runs the quit hooks and exits).
    void quit();
    // Runs after the quit hooks, last thing before the process ends: state whose release must
    // not be skipped (a root view that shuts its threads down) is released here.
    void on_exit(std::function<void()> hook) { exit_hooks_.push_back(std::move(hook)); }
    void run_exit_hooks();
    std::function<void()> on_quit_requested;

private:
    std::shared_ptr<Platform> platform_;
    Executor executor_;
    TextSystem text_system_;
    std::vector<KeyBinding> bindings_;
    std::shared_ptr<AssetSource> assets_;
    std::shared_ptr<ImageLoader> images_;
    Window* window_ = nullptr;
    int update_depth_ = 0;
    std::deque<std::function<void()>> effects_;
    bool flushing_ = false;
    std::optional<Appearance> appearance_;
    std::vector<std::function<bool(std::optional<Appearance>)>> appearance_observers_;
    std::vector<QuitHook> quit_hooks_;
    std::vector<std::function<void()>> exit_hooks_;
    void flush_effects();
};

// Runs f between begin_update and end_update.
template <class F>
decltype(auto) with_update(App& app, F&& f) {
    struct Guard {
        App& app;
        ~Guard() { app.end_update(); }
    } guard{app};
    app.begin_update();
    return f();
}

} // namespace ui
