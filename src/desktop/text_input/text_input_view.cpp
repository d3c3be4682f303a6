/*
 * Turns the editing model into an element that a window can draw and operate. A keystroke arrives
 * as an action and a mouse event as a position; the handlers that render installs upgrade a weak
 * handle to the input and work on the model inside update, which then calls flush to pass on
 * events and a wanted redraw. key_bindings and render share KEY_CONTEXT, which ties the bound keys
 * to this box.
 */
#include "desktop/text_input/text_input_view.hpp"

#include "desktop/text_input/text_element.hpp"

#include <utility>

namespace text_input {

namespace {

// The actions' clipboard is the platform's.
class PlatformClipboard final : public Clipboard {
public:
    explicit PlatformClipboard(ui::Platform& platform) : platform_(platform) {}
    std::optional<std::string> read_text() override { return platform_.read_clipboard_text(); }
    void write_text(std::string text) override { platform_.write_clipboard_text(std::move(text)); }

private:
    // Borrowed, so the platform must outlive the adapter; the action handler builds one on its
    // stack for a single call.
    ui::Platform& platform_;
};

// Runs a mouse handler's work on the input, when it still exists.
template <class F>
void with_input(const ui::WeakView<TextInput>& weak, F&& f) {
    // An event that arrives after the input is gone is dropped.
    if (auto view = weak.upgrade()) update(view, std::forward<F>(f));
}

} // namespace

// The switch has no default, so a compiler with enum warnings on can report an Action that has no
// case.
std::unique_ptr<ui::Action> make_action(Action a) {
    switch (a) {
    case Action::Backspace: return std::make_unique<Backspace>();
    case Action::Delete: return std::make_unique<Delete>();
    case Action::Left: return std::make_unique<Left>();
    case Action::Right: return std::make_unique<Right>();
    case Action::WordLeft: return std::make_unique<WordLeft>();
    case Action::WordRight: return std::make_unique<WordRight>();
    case Action::SelectWordLeft: return std::make_unique<SelectWordLeft>();
    case Action::SelectWordRight: return std::make_unique<SelectWordRight>();
    case Action::DeleteWordLeft: return std::make_unique<DeleteWordLeft>();
    case Action::DeleteWordRight: return std::make_unique<DeleteWordRight>();
    case Action::SelectLeft: return std::make_unique<SelectLeft>();
    case Action::SelectRight: return std::make_unique<SelectRight>();
    case Action::SelectAll: return std::make_unique<SelectAll>();
    case Action::Home: return std::make_unique<Home>();
    case Action::End: return std::make_unique<End>();
    case Action::Paste: return std::make_unique<Paste>();
    case Action::Cut: return std::make_unique<Cut>();
    case Action::Copy: return std::make_unique<Copy>();
    case Action::Submit: return std::make_unique<Submit>();
    case Action::Cancel: return std::make_unique<Cancel>();
    case Action::Undo: return std::make_unique<Undo>();
    case Action::Redo: return std::make_unique<Redo>();
    }
    // Reached only by a value that no case matches, so the caller gets a non-null action whatever
    // it passes.
    return std::make_unique<Cancel>();
}

// Keeps the table's order, and gives each binding an action object of its own.
std::vector<ui::KeyBinding> key_bindings() {
    std::vector<ui::KeyBinding> out;
    out.reserve(KEY_BINDINGS.size());
    for (const auto& b : KEY_BINDINGS) {
        // The table is fixed and every keystroke in it parses.
        if (auto k = ui::Keystroke::parse(b.keystroke)) out.emplace_back(std::move(*k), std::string(KEY_CONTEXT), make_action(b.action));
    }
    return out;
}

ui::View<TextInput> new_input(ui::App& app, std::string placeholder, InputOptions options) {
    auto view = ui::new_view<TextInput>(app);
    // The fields are written directly, without update, so setting up an input triggers no flush.
    TextInput& in = view.get();
    in.placeholder = std::move(placeholder);
    in.masked = options.masked;
    in.frameless = options.frameless;
    return view;
}

void flush(TextInput& input, ui::ViewContext<TextInput>& cx) {
    for (TextInputEvent e : input.take_events()) cx.emit(e);
    // The exchange clears the flag while reading it, so one request gives one notify and the next
    // flush starts clean.
    if (std::exchange(input.redraw_requested, false)) cx.notify();
}

void set_text(const ui::View<TextInput>& input, std::string text) {
    // The lambda borrows the parameter and moves from it, which relies on update running it once,
    // before this function returns.
    update(input, [&](TextInput& in) { in.set_text(std::move(text)); });
}

// The handlers capture copies of self, not the input reference, which is read only while the box
// is being built. They therefore see the model as it is when the event comes, not as it was at
// render time.
ui::Element render(const TextInput& input, ui::WeakView<TextInput> self, const ui::Window& window,
                   const theme::Theme& t) {
    using theme::rgba_of;
    ui::Element box = ui::div();
    box.key_context(std::string(KEY_CONTEXT)).track_focus(input.focus_handle).cursor_text();

    // Walks the enum by value, so Action has to run from 0 to ACTION_COUNT - 1 without gaps, and
    // action_name has to match the names of the action types that make_action creates.
    for (std::size_t i = 0; i < ACTION_COUNT; ++i) {
        const auto a = static_cast<Action>(i);
        box.on_action_named(std::string(action_name(a)), [self, a](const ui::Action&, ui::EventContext& cx) {
            auto view = self.upgrade();
            if (!view) return;
            // update returns nothing, so the result of perform comes out through this captured
            // variable.
            bool handled = true;
            PlatformClipboard clipboard(cx.app().platform());
            update(view, [&](TextInput& in) { handled = in.perform(a, clipboard); });
            // Copy with nothing to copy and Undo or Redo with nothing to restore leave the
            // keystroke to the enclosing contexts.
            if (!handled) cx.propagate();
        });
    }

    box.on_mouse_down(ui::MouseButton::Left, [self](const ui::MouseDownEvent& e, ui::EventContext& cx) {
        auto view = self.upgrade();
        if (!view) return;
        cx.window().focus(view.read().focus_handle);
        // The position is resolved inside the update, against the model's current state; click
        // count and shift go along for the model to interpret.
        update(view, [&](TextInput& in) {
            in.mouse_down(in.index_for_position(e.position.x, e.position.y), e.click_count, e.modifiers.shift);
        });
    });
    // A drag ends wherever the button is let go: over the input or anywhere else.
    box.on_mouse_up(ui::MouseButton::Left,
                    [self](const ui::MouseUpEvent&, ui::EventContext&) { with_input(self, [](TextInput& in) { in.mouse_up(); }); });
    // Without this handler is_selecting could stay set after a release outside the box, and the
    // move handler below would go on feeding positions to the model.
    box.on_mouse_up_out(ui::MouseButton::Left,
                        [self](const ui::MouseUpEvent&, ui::EventContext&) { with_input(self, [](TextInput& in) { in.mouse_up(); }); });
    box.on_mouse_move([self](const ui::MouseMoveEvent& e, ui::EventContext&) {
        auto view = self.upgrade();
        // Checked before update, so plain hovering causes no update and no flush.
        if (!view || !view.read().is_selecting) return;
        update(view, [&](TextInput& in) { in.mouse_move(in.index_for_position(e.position.x, e.position.y)); });
    });

    // No height: the line's height plus the padding and the border. The line does not scroll;
    // what is wider than the box is cut at its right edge.
    box.w_full().overflow_hidden().text_size(t.text_sm).text_color(rgba_of(t.foreground));
    if (input.frameless) {
        // Adds 4 pixels to the line's height, 2 above and 2 below, and leaves background and
        // border to whatever encloses the input.
        box.py(t.space_2);
    } else {
        // Focus is sampled while building, so a change of focus shows with the next render. The
        // frame adds 10 pixels to the line's height: twice 4 of padding and twice 1 of border.
        const bool focused = window.is_focused(input.focus_handle);
        box.py(t.space_4)
            .px_(t.space_8)
            .rounded(t.radius)
            .bg(rgba_of(t.darker_background))
            .border(t.metric_3)
            .border_color(rgba_of(focused ? t.focus_ring : t.border));
    }
    // self is moved here, so this has to stay after the handlers that copy it.
    box.child(ui::custom(std::make_shared<TextElement>(std::move(self), LineLook::of(t))));
    return box;
}

ui::Element render_view(const ui::View<TextInput>& input, const ui::Window& window, const theme::Theme& theme) {
    return render(input.read(), input.downgrade(), window, theme);
}

} // namespace text_input
