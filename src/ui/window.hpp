#pragma once

// The window's element layer: it builds a frame from the root render function (render, layout,
// hit testing, paint into a display list) and dispatches input against the last frame.
//
// Pointer events go to the topmost element under the pointer and its ancestors: a capture pass
// from the root down, then a bubble pass from the target up; a listener may stop propagation.
// Key events go along the focus path: key bindings of the key contexts on that path first (an
// action handler consumes its action unless it propagates it), then key-down listeners (capture,
// then bubble), then the focused field's input handler receives the typed text.

#include "ui/app.hpp"
#include "ui/display_list.hpp"
#include "ui/element.hpp"

#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ui {

struct TitlebarColors {
    Rgba background;
    Rgba foreground;
    Rgba border;
    friend bool operator==(const TitlebarColors&, const TitlebarColors&) = default;
};

class Window {
public:
    using RenderFn = std::function<Element(Window&)>;

    Window(App& app, Size viewport, float scale_factor = 1);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    App& app() const { return app_; }
    void set_root(RenderFn render);

    // Frames
    // Asks for a new frame; the host draws it when the loop is idle.
    void refresh();
    bool needs_frame() const { return dirty_; }
    // Builds a frame now: render, layout, paint. Returns the display list.
    const DisplayList& draw();
    const DisplayList& display_list() const { return list_; }
    std::uint64_t frame_count() const { return frames_; }
    // Runs at the start of the next frame, before the render (and asks for that frame).
    void on_next_frame(std::function<void(Window&)> fn);
    std::function<void()> on_frame_requested; // set by the host
    // Set by the host: draws the next frame at once the way its own paints do (so that what
    // changed is painted too); without it the window draws by itself.
    std::function<void()> on_draw_now;
    // The text style that the root inherits.
    TextStyle base_text_style;
    float rem_size = 16;

    Size viewport_size() const { return viewport_; }
    void set_viewport_size(Size s);
    float scale_factor() const { return scale_; }
    void set_scale_factor(float s);

    // Focus
    void focus(const FocusHandle& h);
    void blur();
    std::optional<std::uint64_t> focused() const { return focused_; }
    bool is_focused(const FocusHandle& h) const { return focused_ == h.id(); }
    bool focus_contains(const FocusHandle& h) const;
    std::function<void()> on_focus_changed; // set by the host (input methods follow the focus)

    // Input, from the host
    void dispatch_mouse_down(MouseDownEvent e);
    void dispatch_mouse_up(const MouseUpEvent& e);
    void dispatch_mouse_move(const MouseMoveEvent& e);
    void dispatch_scroll_wheel(const ScrollWheelEvent& e);
    // True when something consumed the key (the host then sends no text of its own).
    bool dispatch_key_down(const KeyDownEvent& e);
    // Runs an action along the focus path; true when a handler consumed it.
    bool dispatch_action(const Action& action);
    // The pointer left the window or the window lost the pointer grab: ends presses and hover.
    void pointer_left();
    Point mouse_position() const { return mouse_; }
    CursorStyle cursor() const { return cursor_; }

    // The input-method handler registered by the last paint, when a field has the focus.
    InputHandler* input_handler() const { return input_handler_.get(); }
    void set_input_handler(std::shared_ptr<InputHandler> h) { input_handler_ = std::move(h); }

    // Platform look
    std::optional<Appearance> appearance() const { return app_.appearance(); }
    void set_titlebar_colors(const TitlebarColors& c) { titlebar_ = c; }
    std::optional<TitlebarColors> titlebar_colors() const { return titlebar_; }
    std::string title;

    // Inspection of the last frame (tests, hit testing)
    Node* root() const { return root_.get(); }
    Node* find(std::string_view id) const;
    Node* hit_test(Point p) const;
    // The line height of a text style, in whole pixels.
    static float line_height_of(const TextStyle& s) { return std::round(s.line_height_in_px()); }
    // Click-count tracking: presses within this time and distance count up.
    std::chrono::milliseconds double_click_time{500};
    float double_click_distance = 4;

    // Used by elements during the frame.
    const TextStyle* intern_style(TextStyle s);
    void resolve_subtree(Node& n, Node* parent, std::size_t index);

private:
    friend class PaintContext;
    App& app_;
    RenderFn render_;
    std::unique_ptr<Node> root_;
    DisplayList list_;
    Size viewport_;
    float scale_ = 1;
    bool dirty_ = true;
    bool in_draw_ = false;
    bool focus_moved_ = false; // since the last frame was drawn
    std::uint64_t frames_ = 0;
    std::optional<std::uint64_t> focused_;
    Point mouse_{-1e9f, -1e9f};
    bool mouse_inside_ = false;
    CursorStyle cursor_ = CursorStyle::Default;
    std::shared_ptr<InputHandler> input_handler_;
    std::optional<TitlebarColors> titlebar_;
    std::deque<TextStyle> styles_;
    std::vector<std::function<void(Window&)>> next_frame_;
    std::unordered_set<std::uint64_t> hovered_keys_; // used by the current frame's styles
    bool frame_has_hover_styles_ = false;
    std::unordered_set<std::uint64_t> pressed_keys_; // elements under the last left press
    std::optional<MouseDownEvent> last_down_;
    std::chrono::steady_clock::time_point last_press_time_{};
    Point last_press_pos_;
    int click_count_ = 0;
    std::optional<MouseButton> pressed_button_;
    std::vector<Node*> overlay_nodes_; // outermost overlays, in tree order
    std::vector<Node*> up_out_nodes_; // elements with release-outside listeners, in tree order
    std::unordered_map<std::uint64_t, Node*> focus_nodes_;
    std::unordered_map<std::uint64_t, ScrollHandle> implicit_scrolls_;
    std::unordered_set<std::uint64_t> live_scroll_keys_;

    void place(Node& n, float ox, float oy, Rect clip);
    void paint(Node& n, DisplayList& list, bool overlay_pass = false);
    void prepaint(Node& n);
    std::vector<Node*> path_to(Node* target) const;
    std::vector<Node*> focus_path() const;
    void update_hover();
    std::unordered_set<std::uint64_t> hovered_set_at(Point p) const;
    void after_dispatch();
};

} // namespace ui
