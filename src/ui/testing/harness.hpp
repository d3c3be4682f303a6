#pragma once

// Headless testing of views: a window without a screen, a deterministic text measurer (or any
// real shaper), a fake platform, and input synthesised at elements through the real dispatcher.
//
//     ui::testing::Harness h({800, 600});
//     h.set_root([&](ui::Window&) { return my_view.render(); });
//     h.click("play-button");
//     EXPECT_EQ(h.text("status"), "Playing");

#include "base/clock.hpp"
#include "ui/app.hpp"
#include "ui/window.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ui::testing {

// Every character is 0.5 em wide (CJK and emoji 1 em); ascent 0.8 em, descent 0.2 em.
class FakeShaper : public TextShaper {
public:
    std::shared_ptr<const ShapedLine> shape_line(std::string_view text, std::span<const TextRun> runs,
                                                 TextDirection direction = TextDirection::Auto) override;
    static float char_width(char32_t c, float size);
};

class FakePlatform : public Platform {
public:
    std::optional<std::string> clipboard;
    std::vector<std::string> opened_urls;
    // What the next dialog answers (an empty list = cancelled).
    base::Result<std::vector<std::filesystem::path>> next_dialog_result = std::vector<std::filesystem::path>{};
    std::vector<std::string> dialog_titles;
    std::optional<OpenDialogOptions> last_open;
    std::optional<SaveDialogOptions> last_save;
    // While set, dialogs wait for answer_dialog() instead of answering at once.
    bool hold_dialogs = false;
    std::vector<PathsCallback> open_dialogs;

    std::optional<std::string> read_clipboard_text() override { return clipboard; }
    void write_clipboard_text(std::string text) override { clipboard = std::move(text); }
    void prompt_for_open(OpenDialogOptions options, PathsCallback done) override {
        dialog_titles.push_back(options.title);
        last_open = std::move(options);
        answer_or_hold(std::move(done));
    }
    void prompt_for_save(SaveDialogOptions options, PathsCallback done) override {
        dialog_titles.push_back(options.title);
        last_save = std::move(options);
        answer_or_hold(std::move(done));
    }
    // Answers the oldest dialog still open.
    void answer_dialog(base::Result<std::vector<std::filesystem::path>> answer) {
        if (open_dialogs.empty()) return;
        auto done = std::move(open_dialogs.front());
        open_dialogs.erase(open_dialogs.begin());
        done(std::move(answer));
    }
    base::Result<void> open_url(std::string_view url) override {
        opened_urls.emplace_back(url);
        return {};
    }
    int activations = 0; // calls of activate_windows
    void activate_windows() override { ++activations; }

private:
    void answer_or_hold(PathsCallback done) {
        if (hold_dialogs)
            open_dialogs.push_back(std::move(done));
        else
            done(next_dialog_result);
    }
};

// A fixed answer per image path: Ready with a size, or Failed; unknown paths stay Loading.
class FakeImageLoader : public ImageLoader {
public:
    std::unordered_map<std::string, State> images;
    State get(const std::string& path) override {
        auto it = images.find(path);
        return it == images.end() ? State{} : it->second;
    }
    void add_ready(const std::string& path, int w, int h) {
        images[path] = {Status::Ready, std::make_shared<ImageData>(ImageData{w, h, nullptr})};
    }
    void add_failed(const std::string& path) { images[path] = {Status::Failed, nullptr}; }
};

class Harness {
public:
    explicit Harness(Size viewport = {1220, 800}, std::shared_ptr<TextShaper> shaper = nullptr);
    ~Harness();

    App& app() { return *app_; }
    Window& window() { return *window_; }
    FakePlatform& platform() { return *platform_; }
    FakeImageLoader& images() { return *images_; }
    base::ManualClock& clock() { return clock_; }

    void set_root(Window::RenderFn render);
    // Runs due tasks and draws when a redraw was asked for; returns whether a frame was drawn.
    bool settle();
    // Draws a frame now, asked for or not.
    void draw();
    std::uint64_t frames() const { return window_->frame_count(); }
    // Moves the clock on and runs what became due (then settles).
    void advance(std::chrono::milliseconds ms);

    // Elements of the last frame
    Node* find(std::string_view id) const { return window_->find(id); }
    // Throws (a test failure) when the id is missing.
    const Node& get(std::string_view id) const;
    bool exists(std::string_view id) const { return find(id) != nullptr; }
    Rect bounds(std::string_view id) const { return get(id).bounds; }
    // The text shown inside the element: its text nodes' lines, joined by "\n" between elements.
    std::string text(std::string_view id) const;
    std::optional<Rgba> background(std::string_view id) const { return get(id).style.background; }
    Rgba text_color(std::string_view id) const;
    // Ids of the element's descendants, in tree order.
    std::vector<std::string> child_ids(std::string_view id) const;

    // Input at the centre of an element (or at a point)
    void press(std::string_view id, MouseButton b = MouseButton::Left, Modifiers m = {});
    void release(std::string_view id, MouseButton b = MouseButton::Left, Modifiers m = {});
    void click(std::string_view id, Modifiers m = {});
    void double_click(std::string_view id);
    void right_click(std::string_view id);
    void press_at(Point p, MouseButton b = MouseButton::Left, Modifiers m = {}, int click_count = 0);
    void release_at(Point p, MouseButton b = MouseButton::Left, Modifiers m = {});
    void move_to(Point p);
    void hover(std::string_view id);
    void wheel(std::string_view id, float dy);
    // "secondary-a", "enter", "shift-tab"; a single character key types itself (shift-a types
    // "A"). Returns whether the key was consumed.
    bool key(std::string_view keystroke);
    bool key(std::string_view keystroke, std::optional<std::string> typed);
    // One key press per character.
    void type(std::string_view text);

private:
    base::ManualClock clock_{1'700'000'000'000};
    std::shared_ptr<FakePlatform> platform_;
    std::shared_ptr<FakeImageLoader> images_;
    std::unique_ptr<App> app_;
    std::unique_ptr<Window> window_;
};

} // namespace ui::testing
