/*
 * Holds effects back while an update bracket is open and runs them in order once the outermost one
 * closes, or at once when none is open. Appearance observers are called inside such a bracket, so
 * what they defer waits until they return. For shutdown, one function starts the quit hooks and
 * waits for their work, and another runs the exit hooks.
 */
#include "ui/app.hpp"

#include "ui/window.hpp"

#include <cstdio>
#include <exception>

namespace ui {

App::App(std::shared_ptr<Platform> platform, std::shared_ptr<TextShaper> shaper, const base::Clock& clock)
    : platform_(std::move(platform)), executor_(clock), text_system_(std::move(shaper)) {}

App::~App() = default;

void App::bind_keys(std::vector<KeyBinding> bindings) {
    for (auto& b : bindings) bindings_.push_back(std::move(b));
}

void App::refresh() {
    if (window_) window_->refresh();
}

void App::defer(std::function<void()> effect) {
    effects_.push_back(std::move(effect));
    if (update_depth_ == 0) flush_effects();
}

void App::end_update() {
    if (--update_depth_ == 0) flush_effects();
}

void App::flush_effects() {
    // An effect that defers another, or closes a bracket of its own, comes back here. The call
    // returns and the loop below picks up the new entry, so effects do not nest.
    if (flushing_) return;
    flushing_ = true;
    while (!effects_.empty()) {
        auto effect = std::move(effects_.front());
        effects_.pop_front();
        try {
            effect();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ui effect failed: %s\n", e.what());
        }
    }
    flushing_ = false;
}

void App::set_appearance(std::optional<Appearance> a) {
    if (a == appearance_) return;
    appearance_ = a;
    // Taken out of the member first, so that an observer registering another does not grow the
    // vector being walked.
    auto observers = std::move(appearance_observers_);
    appearance_observers_.clear();
    std::vector<std::function<bool(std::optional<Appearance>)>> kept;
    for (auto& o : observers) {
        bool keep = with_update(*this, [&] { return o(a); });
        if (keep) kept.push_back(std::move(o));
    }
    for (auto& o : appearance_observers_) kept.push_back(std::move(o)); // added while notifying
    appearance_observers_ = std::move(kept);
    refresh();
}

void App::observe_appearance(std::function<bool(std::optional<Appearance>)> observer) {
    appearance_observers_.push_back(std::move(observer));
}

bool App::run_quit_hooks(std::chrono::milliseconds limit) {
    // One deadline serves all the futures: if the first takes 3000 of 5000 ms, the others share
    // the remaining 2000.
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::future<void>> pending;
    for (auto& hook : quit_hooks_) {
        try {
            pending.push_back(hook());
        } catch (...) {
            std::fprintf(stderr, "quit hook failed\n");
        }
    }
    quit_hooks_.clear();
    for (auto& f : pending) {
        if (!f.valid()) continue;
        if (f.wait_until(deadline) != std::future_status::ready) {
            std::fprintf(stderr, "quit: gave up waiting for unfinished work\n");
            return false;
        }
    }
    return true;
}

void App::run_exit_hooks() {
    // Emptied before the first hook runs, so a second call does not repeat them.
    auto hooks = std::move(exit_hooks_);
    exit_hooks_.clear();
    for (auto& hook : hooks) {
        try {
            hook();
        } catch (...) {
            std::fprintf(stderr, "exit hook failed\n");
        }
    }
}

void App::quit() {
    if (on_quit_requested) on_quit_requested();
}

} // namespace ui
